#pragma once
// The action bound to one of the tablet's one-, two- or three-finger magic gestures and the colour
// of its line preview. keys and label are derived from action and modifierKey: by the factory,
// and again whenever either changes (keys only for the modifier-key action).
//
// A property list applied to a gesture (defaults or values) sets action and modifierKey before
// keys and label, so keys and label that come with it are kept rather than re-derived. Thread-safe
// as any runtime system; the re-derivation runs on the observer callback queue, or at once inside
// the applying call.
#include <RuntimeSystem_v2/QVBooleanProperty.h>
#include <RuntimeSystem_v2/QVColorProperty.h>
#include <RuntimeSystem_v2/QVIntegerProperty.h>
#include <RuntimeSystem_v2/XRRuntimeShortcut.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

enum XRMagicGestureAction : uint64_t {
    XRMagicGestureActionDisabled = 0,
    XRMagicGestureActionEraser = 1,
    XRMagicGestureActionHover = 2,
    XRMagicGestureActionRightMouse = 3,
    XRMagicGestureActionMiddleMouse = 4,
    XRMagicGestureActionModifierKey = 5,
};

// Bits of modifierKey; the bit of value 1 and the bits above 16 add no glyph.
enum XRMagicGestureModifier : uint64_t {
    XRMagicGestureModifierCommand = 2,   // ⌘
    XRMagicGestureModifierOption = 4,    // ⌥
    XRMagicGestureModifierShift = 8,     // ⇧
    XRMagicGestureModifierControl = 16,  // ⌃
};

class XRRuntimeMagicGesture : public XRRuntimeShortcut {
public:
    using XRRuntimeShortcut::XRRuntimeShortcut;

    std::shared_ptr<QVIntegerProperty> action() const { return action_.get(); }
    std::shared_ptr<QVIntegerProperty> modifierKey() const { return modifierKey_.get(); }
    std::shared_ptr<QVBooleanProperty> colorEnabled() const { return colorEnabled_.get(); }
    std::shared_ptr<QVColorProperty> color() const { return color_.get(); }

    // A gesture whose defaults (and values) are the action, the modifier bits, their keys and
    // label, and the colour; colorEnabled is YES exactly when a colour is given.
    static std::shared_ptr<XRRuntimeMagicGesture> magicGestureWithIdentifierDefaultActionDefaultModifierKeyDefaultColor(
        std::string identifier, uint64_t action, uint64_t modifierKey, const std::optional<std::string>& color);

    // NO for the hover action; otherwise colorEnabled.
    bool shouldDisplayLinePreview() const;

    // One key holding the glyphs of the modifier bits (⌘ ⇧ ⌥ ⌃ in that order); none without any.
    static std::optional<std::vector<std::string>> modifierKeysForModifierKey(uint64_t modifierKey);
    // The localized title of the action, for the modifier-key action followed by " (<keys>)"
    // with the keys joined by ","; none for an action above 5.
    static std::optional<std::string> displayNameForActionModifierKeys(
        uint64_t action, const std::optional<std::vector<std::string>>& modifierKeys);

    void overrideObjectDefaultPlistValues(const QVPlistValue& dictionary) override;
    void updateObjectPlistValues(const QVPlistValue& dictionary) override;
    void runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>& object) override;

protected:
    void childrenDidSetUp() override;

private:
    struct Derivation {
        int64_t action = 0;
        int64_t modifierKey = 0;
        bool operator==(const Derivation&) const = default;
    };
    // Sets keys and label from action and modifierKey unless they were derived (or applied)
    // for these values already.
    void reconcileDerivedChildren();
    // Records the current action and modifier as reconciled.
    void markReconciled();
    // Applies the dictionary in two steps: action and modifierKey, then the other entries.
    template <class Apply>
    void applyInOrder(const Platform::Plist::Dictionary& entries, Apply&& apply, bool reconcileBetween);

    static constexpr auto kClient = QVRuntimePropertyTruthClient;
    static constexpr auto kStorage = QVRuntimePropertyStoragePersistent;
    QVRuntimeChild<QVIntegerProperty> action_{this, "action", kClient, kStorage, int64_t(0)};
    QVRuntimeChild<QVIntegerProperty> modifierKey_{this, "modifierKey", kClient, kStorage, int64_t(0)};
    QVRuntimeChild<QVBooleanProperty> colorEnabled_{this, "colorEnabled", kClient, kStorage, true};
    QVRuntimeChild<QVColorProperty> color_{this, "color", kClient, kStorage, std::optional<std::string>("EB0C50")};

    // Recursive: an observer told of a derived change may change the action again.
    std::recursive_mutex derivationLock_;
    Derivation derivedFor_;
    // While defaults are applied, changes of action and modifierKey derive nothing.
    std::atomic<int> applyingDefaults_{0};
    // Set once every child exists; notices that come before derive nothing.
    std::atomic<bool> childrenReady_{false};
};
