#pragma once
// A key combination of the tablet's sidebar: a label and the keys as the tablet shows them (a
// character, or a symbol such as ⇧). Atomic: stored as a whole once any part differs from its
// default. A shortcut whose label is XRRuntimeShortcutSeparatorLabel divides groups of sidebar
// shortcuts. Thread-safe as any runtime system.
#include <RuntimeSystem_v2/QVArrayProperty.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>
#include <RuntimeSystem_v2/QVStringProperty.h>

#include <optional>
#include <string>
#include <vector>

// The label of separator shortcuts, shared with the tablet.
extern const char XRRuntimeShortcutSeparatorLabel[];  // "com.nexelview.separator"

class XRRuntimeShortcut : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;

    std::shared_ptr<QVStringProperty> label() const { return label_.get(); }
    // Array of strings.
    std::shared_ptr<QVArrayProperty> keys() const { return keys_.get(); }

    // A shortcut whose default (and so current) label and keys are the given ones; none leaves
    // that child without default.
    static std::shared_ptr<XRRuntimeShortcut> shortcutWithIdentifierDefaultLabelDefaultKeys(
        std::string identifier, const std::optional<std::string>& defaultLabel,
        const std::optional<std::vector<std::string>>& defaultKeys);
    // Identifier "s", the separator label, no keys.
    static std::shared_ptr<XRRuntimeShortcut> separatorShortcut();
    static bool isSeparatorShortcut(const XRRuntimeShortcut& shortcut);

    // The string entries of keys, in order (none for nil).
    std::optional<std::vector<std::string>> keyStrings() const;
    // displayStringForKeys of the keys (the empty string for none).
    std::string displayKeys() const;
    // Each key's composed character sequences, mapped (⇧ → ⬆︎, ① … ⑳ → F1 … F20) or upper-cased,
    // the keys separated by one space.
    static std::string displayStringForKeys(const std::vector<std::string>& keys);

    // A "keys" entry that is a single string becomes a one-element array first.
    void overrideObjectDefaultPlistValues(const QVPlistValue& dictionary) override;

protected:
    void childrenDidSetUp() override;

private:
    QVRuntimeChild<QVStringProperty> label_{this, "label", QVRuntimePropertyTruthClient, QVRuntimePropertyStoragePersistent};
    QVRuntimeChild<QVArrayProperty> keys_{this, "keys", [](const std::string& identifier) {
        return QVArrayProperty::initWithIdentifierTruthStorageArrayObjectClass(
            identifier, QVRuntimePropertyTruthClient, QVRuntimePropertyStoragePersistent,
            QVRuntimeClass::plist(QVPlistClass::String));
    }};
};

// The property-list array of strings.
Platform::Plist::Value XRStringArrayPlist(const std::vector<std::string>& strings);
