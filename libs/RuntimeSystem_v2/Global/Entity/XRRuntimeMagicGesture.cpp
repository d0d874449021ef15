#include "XRRuntimeMagicGesture.h"

#include "../XRAssertChildren.h"

#include <L10n/QVLocalizedString.h>

namespace {

namespace Plist = Platform::Plist;

}  // namespace

std::shared_ptr<XRRuntimeMagicGesture> XRRuntimeMagicGesture::magicGestureWithIdentifierDefaultActionDefaultModifierKeyDefaultColor(
    std::string identifier, uint64_t action, uint64_t modifierKey, const std::optional<std::string>& color) {
    const auto keys = modifierKeysForModifierKey(modifierKey);
    const auto label = displayNameForActionModifierKeys(action, keys);
    Plist::Dictionary defaults;
    if (keys) defaults["keys"] = XRStringArrayPlist(*keys);
    if (label) defaults["label"] = Plist::Value(*label);
    defaults["action"] = Plist::Value(action);
    defaults["modifierKey"] = Plist::Value(modifierKey);
    defaults["colorEnabled"] = Plist::Value(color.has_value());
    if (color) defaults["color"] = Plist::Value(*color);

    auto gesture = initWithIdentifier<XRRuntimeMagicGesture>(std::move(identifier));
    gesture->overrideObjectDefaultPlistValues(Plist::Value(std::move(defaults)));
    return gesture;
}

bool XRRuntimeMagicGesture::shouldDisplayLinePreview() const {
    return action()->value() != XRMagicGestureActionHover && colorEnabled()->value();
}

std::optional<std::vector<std::string>> XRRuntimeMagicGesture::modifierKeysForModifierKey(uint64_t modifierKey) {
    std::string glyphs;
    if (modifierKey & XRMagicGestureModifierCommand) glyphs += "\u2318";
    if (modifierKey & XRMagicGestureModifierShift) glyphs += "\u21E7";
    if (modifierKey & XRMagicGestureModifierOption) glyphs += "\u2325";
    if (modifierKey & XRMagicGestureModifierControl) glyphs += "\u2303";
    if (glyphs.empty()) return std::nullopt;
    return std::vector<std::string>{glyphs};
}

std::optional<std::string> XRRuntimeMagicGesture::displayNameForActionModifierKeys(
    uint64_t action, const std::optional<std::vector<std::string>>& modifierKeys) {
    switch (action) {
    case XRMagicGestureActionDisabled:
        return QVLocalizedStringHere("sidebar/magicGesture/diabledTitle", "");
    case XRMagicGestureActionEraser:
        return QVLocalizedStringHere("sidebar/magicGesture/eraserTitle", "");
    case XRMagicGestureActionHover:
        return QVLocalizedStringHere("sidebar/magicGesture/hoverTitle", "");
    case XRMagicGestureActionRightMouse:
        return QVLocalizedStringHere("sidebar/magicGesture/rightMouseTitle", "");
    case XRMagicGestureActionMiddleMouse:
        return QVLocalizedStringHere("sidebar/magicGesture/middleMouseTitle", "");
    case XRMagicGestureActionModifierKey: {
        std::string title = QVLocalizedStringHere("sidebar/magicGesture/modKeyTitle", "");
        if (modifierKeys && !modifierKeys->empty()) {
            std::string joined;
            for (size_t i = 0; i < modifierKeys->size(); ++i) joined += (i ? "," : "") + (*modifierKeys)[i];
            title += " (" + joined + ")";
        }
        return title;
    }
    default:
        return std::nullopt;
    }
}

void XRRuntimeMagicGesture::markReconciled() {
    std::lock_guard guard(derivationLock_);
    const auto action = this->action();
    const auto modifierKey = this->modifierKey();
    if (action && modifierKey) derivedFor_ = {action->value(), modifierKey->value()};
}

void XRRuntimeMagicGesture::reconcileDerivedChildren() {
    // Held across the writes, so a late reconciliation for older values cannot land after a newer
    // one (or after keys and label that arrived with the newer values).
    std::lock_guard guard(derivationLock_);
    const auto action = this->action();
    const auto modifierKey = this->modifierKey();
    const auto keysProperty = this->keys();
    const auto labelProperty = this->label();
    // Not all made yet: there is nothing to derive from.
    if (!action || !modifierKey || !keysProperty || !labelProperty) return;
    const Derivation now{action->value(), modifierKey->value()};
    if (derivedFor_ == now) return;
    derivedFor_ = now;
    const auto keys = now.action == XRMagicGestureActionModifierKey ? modifierKeysForModifierKey(uint64_t(now.modifierKey))
                                                                    : std::nullopt;
    const auto label = now.action < 0 ? std::nullopt : displayNameForActionModifierKeys(uint64_t(now.action), keys);
    if (isReadOnly()) return;
    keysProperty->setPlistValue(keys ? QVPlistValue(XRStringArrayPlist(*keys)) : QVPlistValue());
    labelProperty->setPlistValue(label ? QVPlistValue(Plist::Value(*label)) : QVPlistValue());
}

template <class Apply>
void XRRuntimeMagicGesture::applyInOrder(const Plist::Dictionary& entries, Apply&& apply, bool reconcileBetween) {
    Plist::Dictionary first, rest;
    for (const auto& [key, value] : entries) (key == "action" || key == "modifierKey" ? first : rest).emplace(key, value);
    if (!first.empty()) apply(Plist::Value(std::move(first)));
    if (reconcileBetween) reconcileDerivedChildren();
    if (!rest.empty()) apply(Plist::Value(std::move(rest)));
}

void XRRuntimeMagicGesture::overrideObjectDefaultPlistValues(const QVPlistValue& dictionary) {
    if (!dictionary || !dictionary->dictionary()) {
        XRRuntimeShortcut::overrideObjectDefaultPlistValues(dictionary);
        return;
    }
    // The dictionary describes the defaults whole: keys and label derived along the way would
    // count as changed values and hide the defaults given with it.
    ++applyingDefaults_;
    applyInOrder(
        *dictionary->dictionary(), [this](const QVPlistValue& part) { XRRuntimeShortcut::overrideObjectDefaultPlistValues(part); },
        false);
    --applyingDefaults_;
    if (!dictionary->find("keys") && !dictionary->find("label")) reconcileDerivedChildren();
    else markReconciled();
}

void XRRuntimeMagicGesture::updateObjectPlistValues(const QVPlistValue& dictionary) {
    if (!dictionary || !dictionary->dictionary()) {
        XRRuntimeShortcut::updateObjectPlistValues(dictionary);
        return;
    }
    applyInOrder(
        *dictionary->dictionary(), [this](const QVPlistValue& part) { XRRuntimeShortcut::updateObjectPlistValues(part); },
        true);
}

void XRRuntimeMagicGesture::runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>& object) {
    XRRuntimeShortcut::runtimeObjectDidChange(object);
    // A child's notice of its own making can arrive (posted by a building thread) before its
    // siblings exist; the values it was made with were reconciled when the set-up ended.
    if (!childrenReady_.load() || applyingDefaults_.load() > 0 || !object) return;
    if (object == action() || object == modifierKey()) reconcileDerivedChildren();
}

void XRRuntimeMagicGesture::childrenDidSetUp() {
    XRRuntimeShortcut::childrenDidSetUp();
    XRAssertChildrenNotNil(*this, action_, modifierKey_, colorEnabled_, color_);
    markReconciled();
    childrenReady_.store(true);
}
