#pragma once
// A row of keys of an on-screen keyboard description. Part of the model shared with the tablet;
// no child of the global tree uses it. Thread-safe as any runtime system.
#include <RuntimeSystem_v2/QVArrayProperty.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>
#include <RuntimeSystem_v2/XRRuntimeKeyboardKey.h>

class XRRuntimeKeyboardRow : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;

    // Array of XRRuntimeKeyboardKey.
    std::shared_ptr<QVArrayProperty> keys() const { return keys_.get(); }

private:
    QVRuntimeChild<QVArrayProperty> keys_{this, "keys", [](const std::string& identifier) {
        return QVArrayProperty::initWithIdentifierTruthStorageArrayObjectClass(
            identifier, QVRuntimePropertyTruthServer, QVRuntimePropertyStoragePersistent,
            QVRuntimeSystem::systemClass<XRRuntimeKeyboardKey>());
    }};
};
