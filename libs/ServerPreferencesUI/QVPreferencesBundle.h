#pragma once
// This library's bundle ("ServerPreferencesUI.bundle" beside the library): its interface file.
// Falls back to the main bundle when the library has none beside it.
#include <Platform/Base/Bundle.h>

const Platform::Bundle& QVPreferencesBundle();
