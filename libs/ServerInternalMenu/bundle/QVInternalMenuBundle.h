#pragma once
// This library's bundle ("ServerInternalMenuBundle.bundle" beside its small shared part): the
// interface files of the internal menu and the stress tool. The controllers themselves stay in
// the static library, so the application keeps one copy of the shared objects they use. Falls
// back to the main bundle when there is none beside it.
#include <Platform/Base/Bundle.h>

const Platform::Bundle& QVInternalMenuBundle();
