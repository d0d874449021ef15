#include "XRRuntimeLaunchApp.h"

#include "../XRAssertChildren.h"

void XRRuntimeLaunchApp::childrenDidSetUp() {
    XRAssertChildrenNotNil(*this, path_, requestID_);
}
