#pragma once
// global.connectivity: connection state and the interface switches. Thread-safe as any runtime
// system; driverHack is a plain reference (locked), never synced or stored.
#include <RuntimeSystem_v2/QVBooleanProperty.h>
#include <RuntimeSystem_v2/QVIntegerProperty.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>
#include <RuntimeSystem_v2/XRConnectivitySystemDriverHack.h>

#include <mutex>

class XRConnectivitySystem : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;

    std::shared_ptr<QVBooleanProperty> enabled() const { return enabled_.get(); }
    std::shared_ptr<QVBooleanProperty> connected() const { return connected_.get(); }
    std::shared_ptr<QVIntegerProperty> transportType() const { return transportType_.get(); }
    std::shared_ptr<QVIntegerProperty> signalStrength() const { return signalStrength_.get(); }
    std::shared_ptr<QVBooleanProperty> wifiEnabled() const { return wifiEnabled_.get(); }
    std::shared_ptr<QVBooleanProperty> usbEnabled() const { return usbEnabled_.get(); }
    std::shared_ptr<QVBooleanProperty> officeMode() const { return officeMode_.get(); }
    std::shared_ptr<QVBooleanProperty> showManualWiFiInDiscoveryScreen() const {
        return showManualWiFiInDiscoveryScreen_.get();
    }

    std::shared_ptr<XRConnectivitySystemDriverHack> driverHack() const;
    void setDriverHack(std::shared_ptr<XRConnectivitySystemDriverHack> driverHack);

protected:
    void childrenDidSetUp() override;

private:
    static constexpr auto kServer = QVRuntimePropertyTruthServer;
    static constexpr auto kPrivate = QVRuntimePropertyTruthPrivate;
    static constexpr auto kPersistent = QVRuntimePropertyStoragePersistent;
    static constexpr auto kTransient = QVRuntimePropertyStorageTransient;
    QVRuntimeChild<QVBooleanProperty> enabled_{this, "enabled", kPrivate, kTransient, true};
    QVRuntimeChild<QVBooleanProperty> connected_{this, "connected", kPrivate, kTransient, false};
    QVRuntimeChild<QVIntegerProperty> transportType_{this, "transportType", kPrivate, kTransient, int64_t(0)};
    QVRuntimeChild<QVIntegerProperty> signalStrength_{this, "signalStrength", kPrivate, kTransient, int64_t(0)};
    QVRuntimeChild<QVBooleanProperty> wifiEnabled_{this, "wifiEnabled", kServer, kPersistent, true};
    QVRuntimeChild<QVBooleanProperty> usbEnabled_{this, "usbEnabled", kServer, kPersistent, true};
    QVRuntimeChild<QVBooleanProperty> officeMode_{this, "officeMode", kPrivate, kPersistent, false};
    QVRuntimeChild<QVBooleanProperty> showManualWiFiInDiscoveryScreen_{this, "showManualWiFiInDiscoveryScreen", kServer,
                                                                       kPersistent, false};

    mutable std::mutex driverHackLock_;
    std::shared_ptr<XRConnectivitySystemDriverHack> driverHack_;
};
