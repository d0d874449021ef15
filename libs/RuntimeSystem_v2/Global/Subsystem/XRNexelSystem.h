#pragma once
// global.nexel: display-device state, written and observed by the display-device code. Thread-safe
// as any runtime system.
#include <RuntimeSystem_v2/QVBooleanProperty.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>

class XRNexelSystem : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;

    std::shared_ptr<QVBooleanProperty> serviceDidInit() const { return serviceDidInit_.get(); }
    std::shared_ptr<QVBooleanProperty> devicePlugged() const { return devicePlugged_.get(); }
    std::shared_ptr<QVBooleanProperty> displayStreamable() const { return displayStreamable_.get(); }
    std::shared_ptr<QVBooleanProperty> reconfiguring() const { return reconfiguring_.get(); }
    std::shared_ptr<QVBooleanProperty> testMode() const { return testMode_.get(); }

protected:
    void childrenDidSetUp() override;

private:
    static constexpr auto kServer = QVRuntimePropertyTruthServer;
    static constexpr auto kTransient = QVRuntimePropertyStorageTransient;
    QVRuntimeChild<QVBooleanProperty> serviceDidInit_{this, "serviceDidInit", kServer, kTransient, false};
    QVRuntimeChild<QVBooleanProperty> devicePlugged_{this, "devicePlugged", kServer, kTransient, false};
    QVRuntimeChild<QVBooleanProperty> displayStreamable_{this, "displayStreamable", kServer, kTransient, false};
    QVRuntimeChild<QVBooleanProperty> reconfiguring_{this, "reconfiguring", kServer, kTransient, false};
    QVRuntimeChild<QVBooleanProperty> testMode_{this, "testMode", kServer, kTransient, false};
};
