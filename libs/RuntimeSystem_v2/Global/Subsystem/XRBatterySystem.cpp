#include "XRBatterySystem.h"

#include "../XRAssertChildren.h"

void XRBatterySystem::childrenDidSetUp() {
    XRAssertChildrenNotNil(*this, clientBatteryLevel_, clientBatteryCharging_, serverBatteryLevel_,
                           serverBatteryCharging_, serverUsesBattery_);
}
