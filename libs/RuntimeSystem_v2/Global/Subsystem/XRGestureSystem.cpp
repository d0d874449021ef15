#include "XRGestureSystem.h"

#include "../XRAssertChildren.h"

void XRGestureSystem::childrenDidSetUp() {
    XRAssertChildrenNotNil(*this, oneFingerTapEnabled_, twoFingerTapEnabled_, threeFingerTapEnabled_,
                           oneFingerTapFeedbackEnabled_, oneFingerMagicGesture_, twoFingerMagicGesture_,
                           threeFingerMagicGesture_);
}
