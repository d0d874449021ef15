#include "XRUserSystem.h"

#include "../XRAssertChildren.h"

void XRUserSystem::childrenDidSetUp() {
    XRAssertChildrenNotNil(*this, name_, company_, email_);
}
