#include "QVLegacyScrollWheel.h"

#include <algorithm>
#include <cmath>
#include <limits>

int32_t QVLegacyWheelSteps(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(value), double(std::numeric_limits<int32_t>::min()),
                                           double(std::numeric_limits<int32_t>::max())));
}

Platform::SyntheticEvent QVCreateLegacyScrollWheelEvent(int32_t wheel1, int32_t wheel2, uint64_t flags) {
    Platform::SyntheticEvent event;
    event.type = Platform::SyntheticEventType::ScrollWheel;
    event.atPointer = true;
    event.flags = flags;
    event.setIntegerValueField(Platform::SyntheticEventScrollWheelEventPointDeltaAxis1, wheel1);
    if (wheel2 != 0) event.setIntegerValueField(Platform::SyntheticEventScrollWheelEventPointDeltaAxis2, wheel2);
    return event;
}
