#pragma once
// The device menus' bundle ("NexelMenuBundle.bundle" beside its small shared part): the
// interface files "JXMenu" and "JXTestMenu". Falls back to the main bundle when there is none.
#include <Platform/Base/Bundle.h>

const Platform::Bundle& JXMenuBundle();
