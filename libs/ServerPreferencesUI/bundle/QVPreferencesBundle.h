#pragma once
// This library's bundle ("ServerPreferencesUIBundle.bundle" beside the small shared library that holds this lookup): its interface file.
// Falls back to the main bundle when the library has none beside it.
#include <Platform/Base/Bundle.h>

const Platform::Bundle& QVPreferencesBundle();
