#include "XRRuntimeKeyboardKey.h"

#include "../XRAssertChildren.h"

void XRRuntimeKeyboardKey::childrenDidSetUp() {
    XRAssertChildrenNotNil(*this, type_, keyCode_, width_, height_, maxHeight_, stackOnPreviousKey_, displayDescription_);
}
