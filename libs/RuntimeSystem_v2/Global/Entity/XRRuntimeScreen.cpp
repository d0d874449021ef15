#include "XRRuntimeScreen.h"

#include "../XRAssertChildren.h"

bool XRRuntimeScreen::isNexelScreen() const {
    return vendor()->value() == -1;
}

bool XRRuntimeScreen::isEqualToScreenProperty(const XRRuntimeScreen& other) const {
    return displayID()->value() == other.displayID()->value() &&
           localizedName()->value() == other.localizedName()->value() && vendor()->value() == other.vendor()->value();
}

void XRRuntimeScreen::childrenDidSetUp() {
    XRAssertChildrenNotNil(*this, displayID_, localizedName_, frame_, vendor_, isMirrored_);
}
