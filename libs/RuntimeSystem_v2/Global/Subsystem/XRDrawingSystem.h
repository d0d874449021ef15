#pragma once
// global.drawing: pen, stroke-preview and pressure settings, and a stack by which a drawing surface
// overrides the stroke-preview colour while it is active. Thread-safe as any runtime system; the
// stack is a plain member (locked), never synced or stored.
#include <RuntimeSystem_v2/QVBooleanProperty.h>
#include <RuntimeSystem_v2/QVColorProperty.h>
#include <RuntimeSystem_v2/QVFloatProperty.h>
#include <RuntimeSystem_v2/QVIntegerProperty.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>
#include <RuntimeSystem_v2/XRPressureSystem.h>

#include <CorvexFoundation/QVAppIdentity.h>

#include <mutex>
#include <vector>

class XRDrawingSystem : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;

    std::shared_ptr<QVIntegerProperty> inputMode() const { return inputMode_.get(); }
    std::shared_ptr<QVBooleanProperty> automaticallySwitchedToApplePencil() const {
        return automaticallySwitchedToApplePencil_.get();
    }
    std::shared_ptr<QVBooleanProperty> strokePreviewEnabled() const { return strokePreviewEnabled_.get(); }
    std::shared_ptr<QVFloatProperty> strokePreviewLength() const { return strokePreviewLength_.get(); }
    std::shared_ptr<QVColorProperty> strokePreviewColor() const { return strokePreviewColor_.get(); }
    std::shared_ptr<QVBooleanProperty> hideCursorEnabled() const { return hideCursorEnabled_.get(); }
    std::shared_ptr<QVFloatProperty> fingerPenDownDelayTimeInterval() const {
        return fingerPenDownDelayTimeInterval_.get();
    }
    std::shared_ptr<XRPressureSystem> pressure() const { return pressure_.get(); }
    std::shared_ptr<QVBooleanProperty> pencilDrawActive() const { return pencilDrawActive_.get(); }

    // Surface preview colours; a null entry is a surface that switched the preview off.
    using ColorStack = std::vector<std::shared_ptr<QVColorProperty>>;
    void pushSurfacePreviewColor(std::shared_ptr<QVColorProperty> color);
    // Removes the top entry; on an empty stack logs "push/pop not balanced" and changes nothing.
    void popSurfacePreview();
    // The top entry (null for the null entry); with an empty stack, strokePreviewColor when the
    // preview is enabled with a positive length, else null.
    std::shared_ptr<QVColorProperty> activeSurfacePreviewColor() const;
    ColorStack surfaceStrokePreviewColorStack() const;
    void setSurfaceStrokePreviewColorStack(ColorStack stack);

protected:
    void childrenDidSetUp() override;

private:
    static constexpr auto kClient = QVRuntimePropertyTruthClient;
    static constexpr auto kPrivate = QVRuntimePropertyTruthPrivate;
    static constexpr auto kPersistent = QVRuntimePropertyStoragePersistent;
    static constexpr auto kTransient = QVRuntimePropertyStorageTransient;
    QVRuntimeChild<QVIntegerProperty> inputMode_{this, "inputMode", kPrivate, kTransient, int64_t(0)};
    QVRuntimeChild<QVBooleanProperty> automaticallySwitchedToApplePencil_{this, "automaticallySwitchedToApplePencil",
                                                                          kClient, kTransient, false};
    // Edition defaults are decided when the tree is built.
    QVRuntimeChild<QVBooleanProperty> strokePreviewEnabled_{this, "strokePreviewEnabled", kClient, kPersistent, !NexelView()};
    QVRuntimeChild<QVFloatProperty> strokePreviewLength_{this, "strokePreviewLength", kClient, kPersistent, 0.125};
    QVRuntimeChild<QVColorProperty> strokePreviewColor_{this, "strokePreviewColor", kClient, kPersistent,
                                                        std::optional<std::string>(QuillonVireo() ? "EB0C50" : "FF00FF")};
    QVRuntimeChild<QVBooleanProperty> hideCursorEnabled_{this, "hideCursorEnabled", kClient, kPersistent, false};
    QVRuntimeChild<QVFloatProperty> fingerPenDownDelayTimeInterval_{this, "fingerPenDownDelayTimeInterval", kClient,
                                                                    kPersistent, 0.09};
    QVRuntimeChild<XRPressureSystem> pressure_{this, "pressure"};
    QVRuntimeChild<QVBooleanProperty> pencilDrawActive_{this, "pencilDrawActive", kPrivate, kTransient, false};

    mutable std::mutex stackLock_;
    ColorStack surfaceStrokePreviewColorStack_;
};
