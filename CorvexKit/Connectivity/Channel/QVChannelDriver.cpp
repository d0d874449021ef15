#include "QVChannelDriver.h"

#include <CorvexFoundation/QVLog.h>

std::shared_ptr<QVSocketRunTime> QVChannelDriver::dgramRunTime() const {
    QVLogError("Abstract");
    return nullptr;
}

std::shared_ptr<QVSocketRunTime> QVChannelDriver::streamRunTime() const {
    QVLogError("Abstract");
    return nullptr;
}

bool QVChannelDriver::isConnected() const {
    QVLogError("Abstract");
    return false;
}
