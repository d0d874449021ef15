#include "XRVideoSystem.h"

#include "../XRAssertChildren.h"

void XRVideoSystem::childrenDidSetUp() {
    XRAssertChildrenNotNil(*this, useRetinaResolution_, useColorSync_, dravelEngineVersion_, computeMode_,
                           rateControlMode_, manualRateControlMeteredThroughput_);
}
