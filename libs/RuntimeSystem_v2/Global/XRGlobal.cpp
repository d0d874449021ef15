#include "XRGlobal.h"

#include "XRAssertChildren.h"

std::shared_ptr<XRGlobal> XRGlobal::globalSystem() {
    // Never released: threads may reach the tree while the process exits.
    static const auto& global = *new std::shared_ptr<XRGlobal>(initWithIdentifier<XRGlobal>("G"));
    return global;
}

void XRGlobal::childrenDidSetUp() {
    XRAssertChildrenNotNil(*this, battery_, connectivity_, drawing_, gesture_, keyboard_, nexel_, screen_, wicket_,
                           user_, video_, workspace_);
}
