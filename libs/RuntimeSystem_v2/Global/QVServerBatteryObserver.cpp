#include "QVServerBatteryObserver.h"

#include "XRGlobal.h"

QVServerBatteryObserver::QVServerBatteryObserver() {
    runLoop_ = Platform::Power::PowerSourceNotifications::addObserver([this] { readPowerInformation(); });
    readPowerInformation();
}

QVServerBatteryObserver::~QVServerBatteryObserver() {
    runLoop_.reset();
}

Platform::Power::PowerState QVServerBatteryObserver::readPowerState() {
    return Platform::Power::powerStateFromSupplies(Platform::Power::readPowerSupplies(Platform::Power::powerSupplyRoot()));
}

void QVServerBatteryObserver::readPowerInformation() {
    const auto state = readPowerState();
    const auto battery = XRGlobal::globalSystem()->battery();
    battery->serverBatteryCharging()->setValue(state.onACPower);
    battery->serverUsesBattery()->setValue(state.hasInternalBattery);
    battery->serverBatteryLevel()->setValue(int64_t(state.currentCapacity));
}
