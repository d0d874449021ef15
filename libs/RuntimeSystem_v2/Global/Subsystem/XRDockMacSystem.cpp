#include "XRDockMacSystem.h"

#include "../XRAssertChildren.h"

void XRDockMacSystem::childrenDidSetUp() {
    XRAssertChildrenNotNil(*this, apps_, launchAppRequest_);
    // The tablet asks for launches by writing the request.
    if (auto request = launchAppRequest_.get()) request->setPeerWritable(true);
}
