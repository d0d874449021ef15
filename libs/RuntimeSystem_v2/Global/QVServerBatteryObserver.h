#pragma once
// Publishes the machine's power state into global.battery (serverBatteryCharging,
// serverUsesBattery, serverBatteryLevel): once when made, then on every power-supply change
// notice, until it is destroyed. The app shell makes one per host connection, replacing the
// previous one, on the main thread; notices arrive on the main run loop.
#include <Platform/Power/PowerSourceNotifications.h>
#include <Platform/Power/PowerSupply.h>

#include <memory>

class QVServerBatteryObserver {
public:
    QVServerBatteryObserver();
    ~QVServerBatteryObserver();
    QVServerBatteryObserver(const QVServerBatteryObserver&) = delete;
    QVServerBatteryObserver& operator=(const QVServerBatteryObserver&) = delete;

    // The three values of one snapshot of the supplies under Platform::Power::powerSupplyRoot().
    static Platform::Power::PowerState readPowerState();

private:
    void readPowerInformation();

    std::shared_ptr<Platform::Power::PowerSourceRegistration> runLoop_;
};
