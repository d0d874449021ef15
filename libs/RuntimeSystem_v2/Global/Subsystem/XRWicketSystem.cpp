#include "XRWicketSystem.h"

#include "../XRAssertChildren.h"

void XRWicketSystem::childrenDidSetUp() {
    XRAssertChildrenNotNil(*this, screenIdentifier_, selectedFrame_, clientSize_, proportionalResize_);
}
