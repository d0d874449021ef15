#include "XRNexelSystem.h"

#include "../XRAssertChildren.h"

void XRNexelSystem::childrenDidSetUp() {
    XRAssertChildrenNotNil(*this, serviceDidInit_, devicePlugged_, displayStreamable_, reconfiguring_, testMode_);
}
