#include "XRRuntimeKeyboardLayout.h"

#include "../XRAssertChildren.h"

void XRRuntimeKeyboardLayout::childrenDidSetUp() {
    XRAssertChildrenNotNil(*this, label_, rows_);
}
