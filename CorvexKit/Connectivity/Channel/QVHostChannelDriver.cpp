#include "QVHostChannelDriver.h"

#include <CorvexKit/QVHost.h>

std::shared_ptr<QVSocketRunTime> QVHostChannelDriver::dgramRunTime() const {
    auto host = host_.lock();
    return host ? host->cachedDgramRunTime() : nullptr;
}

std::shared_ptr<QVSocketRunTime> QVHostChannelDriver::streamRunTime() const {
    auto host = host_.lock();
    return host ? host->cachedStreamRunTime() : nullptr;
}

bool QVHostChannelDriver::isConnected() const {
    auto host = host_.lock();
    return host && host->cachedSuperSocket() != nullptr;
}

QVNetworkQuality QVHostChannelDriver::networkQuality() const {
    auto runTime = dgramRunTime();
    return runTime ? runTime->networkQuality() : QVNetworkQuality{};
}
