#pragma once
// The check every system of the global tree runs once its children are made: a declared child
// that is missing is logged as "<identifier> is nil"; construction goes on.
#include <RuntimeSystem_v2/QVRuntimeSystem.h>

#include <CorvexFoundation/QVLog.h>

template <class... Slots>
void XRAssertChildrenNotNil(const QVRuntimeSystem& system, const Slots&... slots) {
    ((void)QVLogAssertText(system.objectForIdentifier(slots.identifier()) != nullptr,
                           "[self valueForKey:identifier] != nil", "%@ is nil", slots.identifier()),
     ...);
}
