#pragma once
// One key of an on-screen keyboard description (rows of keys make a layout). Part of the model
// shared with the tablet; no child of the global tree uses it. Thread-safe as any runtime system.
#include <RuntimeSystem_v2/QVBooleanProperty.h>
#include <RuntimeSystem_v2/QVFloatProperty.h>
#include <RuntimeSystem_v2/QVIntegerProperty.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>

class XRRuntimeKeyboardKey : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;

    std::shared_ptr<QVIntegerProperty> type() const { return type_.get(); }
    std::shared_ptr<QVIntegerProperty> keyCode() const { return keyCode_.get(); }
    std::shared_ptr<QVFloatProperty> width() const { return width_.get(); }
    std::shared_ptr<QVFloatProperty> height() const { return height_.get(); }
    std::shared_ptr<QVFloatProperty> maxHeight() const { return maxHeight_.get(); }
    std::shared_ptr<QVBooleanProperty> stackOnPreviousKey() const { return stackOnPreviousKey_.get(); }
    std::shared_ptr<QVBooleanProperty> displayDescription() const { return displayDescription_.get(); }

protected:
    void childrenDidSetUp() override;

private:
    static constexpr auto kClient = QVRuntimePropertyTruthClient;
    static constexpr auto kStorage = QVRuntimePropertyStoragePersistent;
    QVRuntimeChild<QVIntegerProperty> type_{this, "type", kClient, kStorage, int64_t(0)};
    QVRuntimeChild<QVIntegerProperty> keyCode_{this, "keyCode", QVRuntimePropertyTruthServer, kStorage, int64_t(-1)};
    QVRuntimeChild<QVFloatProperty> width_{this, "width", kClient, kStorage, 1.0};
    QVRuntimeChild<QVFloatProperty> height_{this, "height", kClient, kStorage, 1.0};
    QVRuntimeChild<QVFloatProperty> maxHeight_{this, "maxHeight", kClient, kStorage, 0.0};
    QVRuntimeChild<QVBooleanProperty> stackOnPreviousKey_{this, "stackOnPreviousKey", kClient, kStorage, false};
    QVRuntimeChild<QVBooleanProperty> displayDescription_{this, "displayDescription", kClient, kStorage, false};
};
