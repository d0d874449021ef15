#pragma once
// global.video: streaming settings, bound at boot to the video service. Thread-safe as any runtime
// system.
#include <RuntimeSystem_v2/QVBooleanProperty.h>
#include <RuntimeSystem_v2/QVIntegerProperty.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>

#include <CorvexFoundation/QVAppIdentity.h>

class XRVideoSystem : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;

    std::shared_ptr<QVBooleanProperty> useRetinaResolution() const { return useRetinaResolution_.get(); }
    std::shared_ptr<QVBooleanProperty> useColorSync() const { return useColorSync_.get(); }
    std::shared_ptr<QVIntegerProperty> dravelEngineVersion() const { return dravelEngineVersion_.get(); }
    std::shared_ptr<QVIntegerProperty> computeMode() const { return computeMode_.get(); }
    std::shared_ptr<QVIntegerProperty> rateControlMode() const { return rateControlMode_.get(); }
    // KB/s of the manual rate-control mode.
    std::shared_ptr<QVIntegerProperty> manualRateControlMeteredThroughput() const {
        return manualRateControlMeteredThroughput_.get();
    }

protected:
    void childrenDidSetUp() override;

private:
    static constexpr auto kServer = QVRuntimePropertyTruthServer;
    static constexpr auto kPersistent = QVRuntimePropertyStoragePersistent;
    QVRuntimeChild<QVBooleanProperty> useRetinaResolution_{this, "useRetinaResolution", kServer, kPersistent, true};
    QVRuntimeChild<QVBooleanProperty> useColorSync_{this, "useColorSync", kServer, kPersistent, !NexelView()};
    QVRuntimeChild<QVIntegerProperty> dravelEngineVersion_{this, "dravelEngineVersion", kServer, kPersistent, int64_t(0)};
    QVRuntimeChild<QVIntegerProperty> computeMode_{this, "computeMode", kServer, kPersistent, int64_t(0)};
    QVRuntimeChild<QVIntegerProperty> rateControlMode_{this, "rateControlMode", kServer, kPersistent, int64_t(0)};
    QVRuntimeChild<QVIntegerProperty> manualRateControlMeteredThroughput_{this, "manualRateControlMeteredThroughput",
                                                                          kServer, kPersistent, int64_t(3000)};
};
