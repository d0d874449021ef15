#pragma once
// global.battery: the battery state of both devices. Thread-safe as any runtime system.
#include <RuntimeSystem_v2/QVBooleanProperty.h>
#include <RuntimeSystem_v2/QVIntegerProperty.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>

class XRBatterySystem : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;

    std::shared_ptr<QVIntegerProperty> clientBatteryLevel() const { return clientBatteryLevel_.get(); }
    std::shared_ptr<QVBooleanProperty> clientBatteryCharging() const { return clientBatteryCharging_.get(); }
    std::shared_ptr<QVIntegerProperty> serverBatteryLevel() const { return serverBatteryLevel_.get(); }
    std::shared_ptr<QVBooleanProperty> serverBatteryCharging() const { return serverBatteryCharging_.get(); }
    std::shared_ptr<QVBooleanProperty> serverUsesBattery() const { return serverUsesBattery_.get(); }

protected:
    void childrenDidSetUp() override;

private:
    static constexpr auto kClient = QVRuntimePropertyTruthClient;
    static constexpr auto kServer = QVRuntimePropertyTruthServer;
    static constexpr auto kTransient = QVRuntimePropertyStorageTransient;
    QVRuntimeChild<QVIntegerProperty> clientBatteryLevel_{this, "clientBatteryLevel", kClient, kTransient, int64_t(0)};
    QVRuntimeChild<QVBooleanProperty> clientBatteryCharging_{this, "clientBatteryCharging", kClient, kTransient, false};
    QVRuntimeChild<QVIntegerProperty> serverBatteryLevel_{this, "serverBatteryLevel", kServer, kTransient, int64_t(0)};
    QVRuntimeChild<QVBooleanProperty> serverBatteryCharging_{this, "serverBatteryCharging", kServer, kTransient, false};
    QVRuntimeChild<QVBooleanProperty> serverUsesBattery_{this, "serverUsesBattery", kServer,
                                                         QVRuntimePropertyStoragePersistent, true};
};
