#include "NexelViewDisplayDriver.h"

bool NexelViewDisplayDriver::start(const std::shared_ptr<NXService>& provider) {
    if (!NXService::start(provider)) return false;
    setName("NexelViewDriver");
    return true;
}
