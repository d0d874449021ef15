#pragma once
// This library's bundle ("AboutUI.bundle" beside the library): its interface files and the
// credits page. Falls back to the main bundle when the library has none beside it.
#include <Platform/Base/Bundle.h>

const Platform::Bundle& QVAboutBundle();
