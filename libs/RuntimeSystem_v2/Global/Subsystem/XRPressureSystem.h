#pragma once
// global.drawing.pressure: pressure smoothing, the built-in curves (read-only, from the resource
// "XRPressureCurve.default.plist") and the user's own curve. Thread-safe as any runtime system.
#include <RuntimeSystem_v2/QVArrayProperty.h>
#include <RuntimeSystem_v2/QVBooleanProperty.h>
#include <RuntimeSystem_v2/QVFloatProperty.h>
#include <RuntimeSystem_v2/QVIntegerProperty.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>
#include <RuntimeSystem_v2/XRRuntimePressureCurve.h>

#include <RuntimeSystem_v2/XRNotFound.h>

class XRPressureSystem : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;

    std::shared_ptr<QVBooleanProperty> smoothingEnabled() const { return smoothingEnabled_.get(); }
    std::shared_ptr<QVFloatProperty> smoothingFactor() const { return smoothingFactor_.get(); }
    std::shared_ptr<QVFloatProperty> lastRawPressure() const { return lastRawPressure_.get(); }
    std::shared_ptr<QVFloatProperty> lastSmoothedPressure() const { return lastSmoothedPressure_.get(); }
    // Index into pressureCurveRepository; XRNotFound selects customPressureCurve.
    std::shared_ptr<QVIntegerProperty> activePressureCurveIndex() const { return activePressureCurveIndex_.get(); }
    // Array of XRRuntimePressureCurve; read-only.
    std::shared_ptr<QVArrayProperty> pressureCurveRepository() const { return pressureCurveRepository_.get(); }
    std::shared_ptr<XRRuntimePressureCurve> customPressureCurve() const { return customPressureCurve_.get(); }

    // The custom curve for XRNotFound; the built-in curve at the index; the first built-in curve
    // for any other index (null when there is none).
    std::shared_ptr<XRRuntimePressureCurve> activePressureCurve() const;
    // Selects the first built-in curve equal to the given one, else XRNotFound (the custom curve).
    void setActivePressureCurve(const std::shared_ptr<XRRuntimePressureCurve>& curve);

protected:
    void childrenDidSetUp() override;

private:
    static std::shared_ptr<QVArrayProperty> makeRepository(const std::string& identifier);

    static constexpr auto kClient = QVRuntimePropertyTruthClient;
    static constexpr auto kPrivate = QVRuntimePropertyTruthPrivate;
    static constexpr auto kPersistent = QVRuntimePropertyStoragePersistent;
    static constexpr auto kTransient = QVRuntimePropertyStorageTransient;
    QVRuntimeChild<QVBooleanProperty> smoothingEnabled_{this, "smoothingEnabled", kClient, kPersistent, true};
    QVRuntimeChild<QVFloatProperty> smoothingFactor_{this, "smoothingFactor", kClient, kPersistent, 0.9};
    QVRuntimeChild<QVFloatProperty> lastRawPressure_{this, "lastRawPressure", kPrivate, kTransient, 0.0};
    QVRuntimeChild<QVFloatProperty> lastSmoothedPressure_{this, "lastSmoothedPressure", kPrivate, kTransient, 0.0};
    QVRuntimeChild<QVIntegerProperty> activePressureCurveIndex_{this, "activePressureCurveIndex", kClient, kPersistent,
                                                                int64_t(0)};
    QVRuntimeChild<QVArrayProperty> pressureCurveRepository_{this, "pressureCurveRepository", &XRPressureSystem::makeRepository};
    QVRuntimeChild<XRRuntimePressureCurve> customPressureCurve_{this, "customPressureCurve"};
};
