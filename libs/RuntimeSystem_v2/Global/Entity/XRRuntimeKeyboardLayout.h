#pragma once
// An on-screen keyboard description: a label and rows of keys. Part of the model shared with the
// tablet; no child of the global tree uses it. Thread-safe as any runtime system.
#include <RuntimeSystem_v2/QVArrayProperty.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>
#include <RuntimeSystem_v2/QVStringProperty.h>
#include <RuntimeSystem_v2/XRRuntimeKeyboardRow.h>

class XRRuntimeKeyboardLayout : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;

    std::shared_ptr<QVStringProperty> label() const { return label_.get(); }
    // Array of XRRuntimeKeyboardRow.
    std::shared_ptr<QVArrayProperty> rows() const { return rows_.get(); }

protected:
    void childrenDidSetUp() override;

private:
    QVRuntimeChild<QVStringProperty> label_{this, "label", QVRuntimePropertyTruthServer, QVRuntimePropertyStoragePersistent,
                                            std::optional<std::string>()};
    QVRuntimeChild<QVArrayProperty> rows_{this, "rows", [](const std::string& identifier) {
        return QVArrayProperty::initWithIdentifierTruthStorageArrayObjectClass(
            identifier, QVRuntimePropertyTruthServer, QVRuntimePropertyStoragePersistent,
            QVRuntimeSystem::systemClass<XRRuntimeKeyboardRow>());
    }};
};
