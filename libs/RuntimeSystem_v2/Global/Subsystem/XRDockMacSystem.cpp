#include "XRDockMacSystem.h"

#include "../XRAssertChildren.h"

void XRDockMacSystem::childrenDidSetUp() {
    XRAssertChildrenNotNil(*this, apps_, launchAppRequest_);
}
