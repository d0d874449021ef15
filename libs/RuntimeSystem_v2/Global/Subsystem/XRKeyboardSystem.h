#pragma once
// global.keyboard: the Mac keyboard's layout, its key map (defaults from the resource
// "keymap.default.plist") and repeat rates. Thread-safe as any runtime system.
#include <RuntimeSystem_v2/QVBooleanProperty.h>
#include <RuntimeSystem_v2/QVFloatProperty.h>
#include <RuntimeSystem_v2/QVIntegerProperty.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>
#include <RuntimeSystem_v2/XRRuntimeKeymap.h>

class XRKeyboardSystem : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;

    // The four-character code of the physical layout: 'ANSI', 'ISO ', 'JIS '.
    std::shared_ptr<QVIntegerProperty> layout() const { return layout_.get(); }
    std::shared_ptr<XRRuntimeKeymap> keymap() const { return keymap_.get(); }
    std::shared_ptr<QVFloatProperty> keyRepeatDelay() const { return keyRepeatDelay_.get(); }
    std::shared_ptr<QVFloatProperty> keyRepeatInterval() const { return keyRepeatInterval_.get(); }
    std::shared_ptr<QVBooleanProperty> displayFunctionKeys() const { return displayFunctionKeys_.get(); }
    std::shared_ptr<QVBooleanProperty> capsLockActive() const { return capsLockActive_.get(); }

protected:
    void childrenDidSetUp() override;

private:
    static std::shared_ptr<XRRuntimeKeymap> makeKeymap(const std::string& identifier);

    static constexpr auto kClient = QVRuntimePropertyTruthClient;
    static constexpr auto kServer = QVRuntimePropertyTruthServer;
    static constexpr auto kPersistent = QVRuntimePropertyStoragePersistent;
    QVRuntimeChild<QVIntegerProperty> layout_{this, "layout", kServer, kPersistent, int64_t(0x414E5349)};
    QVRuntimeChild<XRRuntimeKeymap> keymap_{this, "keymap", &XRKeyboardSystem::makeKeymap};
    QVRuntimeChild<QVFloatProperty> keyRepeatDelay_{this, "keyRepeatDelay", kServer, kPersistent, 1.133};
    QVRuntimeChild<QVFloatProperty> keyRepeatInterval_{this, "keyRepeatInterval", kServer, kPersistent, 0.1};
    QVRuntimeChild<QVBooleanProperty> displayFunctionKeys_{this, "displayFunctionKeys", kClient, kPersistent, false};
    QVRuntimeChild<QVBooleanProperty> capsLockActive_{this, "capsLockActive", kServer,
                                                      QVRuntimePropertyStorageTransient, false};
};
