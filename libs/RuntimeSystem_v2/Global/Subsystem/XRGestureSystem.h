#pragma once
// global.gesture: tap settings and the three magic gestures. Thread-safe as any runtime system.
#include <RuntimeSystem_v2/QVBooleanProperty.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>
#include <RuntimeSystem_v2/XRRuntimeMagicGesture.h>

class XRGestureSystem : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;

    std::shared_ptr<QVBooleanProperty> oneFingerTapEnabled() const { return oneFingerTapEnabled_.get(); }
    std::shared_ptr<QVBooleanProperty> twoFingerTapEnabled() const { return twoFingerTapEnabled_.get(); }
    std::shared_ptr<QVBooleanProperty> threeFingerTapEnabled() const { return threeFingerTapEnabled_.get(); }
    std::shared_ptr<QVBooleanProperty> oneFingerTapFeedbackEnabled() const { return oneFingerTapFeedbackEnabled_.get(); }
    std::shared_ptr<XRRuntimeMagicGesture> oneFingerMagicGesture() const { return oneFingerMagicGesture_.get(); }
    std::shared_ptr<XRRuntimeMagicGesture> twoFingerMagicGesture() const { return twoFingerMagicGesture_.get(); }
    std::shared_ptr<XRRuntimeMagicGesture> threeFingerMagicGesture() const { return threeFingerMagicGesture_.get(); }

protected:
    void childrenDidSetUp() override;

private:
    template <uint64_t Action, uint64_t Modifier>
    static std::shared_ptr<XRRuntimeMagicGesture> makeGesture(const std::string& identifier, const char* color) {
        return XRRuntimeMagicGesture::magicGestureWithIdentifierDefaultActionDefaultModifierKeyDefaultColor(
            identifier, Action, Modifier, std::string(color));
    }

    static constexpr auto kClient = QVRuntimePropertyTruthClient;
    static constexpr auto kPersistent = QVRuntimePropertyStoragePersistent;
    QVRuntimeChild<QVBooleanProperty> oneFingerTapEnabled_{this, "oneFingerTapEnabled", kClient, kPersistent, true};
    QVRuntimeChild<QVBooleanProperty> twoFingerTapEnabled_{this, "twoFingerTapEnabled", kClient, kPersistent, true};
    QVRuntimeChild<QVBooleanProperty> threeFingerTapEnabled_{this, "threeFingerTapEnabled", kClient, kPersistent, true};
    QVRuntimeChild<QVBooleanProperty> oneFingerTapFeedbackEnabled_{this, "oneFingerTapFeedbackEnabled", kClient,
                                                                   kPersistent, true};
    QVRuntimeChild<XRRuntimeMagicGesture> oneFingerMagicGesture_{this, "oneFingerMagicGesture", [](const std::string& id) {
        return makeGesture<XRMagicGestureActionEraser, 0>(id, "00FF00");
    }};
    QVRuntimeChild<XRRuntimeMagicGesture> twoFingerMagicGesture_{this, "twoFingerMagicGesture", [](const std::string& id) {
        return makeGesture<XRMagicGestureActionModifierKey, XRMagicGestureModifierOption>(id, "00FFFF");
    }};
    QVRuntimeChild<XRRuntimeMagicGesture> threeFingerMagicGesture_{this, "threeFingerMagicGesture", [](const std::string& id) {
        return makeGesture<XRMagicGestureActionModifierKey, XRMagicGestureModifierOption>(id, "00FFFF");
    }};
};
