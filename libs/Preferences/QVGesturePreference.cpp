#include "QVGesturePreference.h"

#include <RuntimeSystem_v2/XRKeyboard.h>

#include <limits>

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

std::shared_ptr<QVGesturePreference> QVGesturePreference::gesturePreferenceWithDisplayNameDrawTypeKeyModifierFlags(
    std::optional<std::string> displayName, uint64_t drawType, std::optional<std::string> key, uint32_t modifierFlags) {
    auto preference = std::make_shared<QVGesturePreference>();
    preference->displayName_ = std::move(displayName);
    preference->drawType_ = drawType;
    preference->key_ = std::move(key);
    preference->modifierFlags_ = modifierFlags;
    return preference;
}

std::shared_ptr<QVKeyboardShortcut> QVGesturePreference::keyboardShortcut() const {
    if (!key_) return nullptr;
    const uint16_t keyCode = XRKeyboard::keyCodeForDisplayString(*key_);
    if (keyCode == XRKeyboard::kNoKeyCode) return nullptr;
    return std::make_shared<QVKeyboardShortcut>(keyCode, modifierFlags_);
}

std::optional<Value> QVGesturePreference::plist() const {
    Dictionary plist{{"v", Value(uint64_t(1))},
                     {"displayName", Value(displayName_.value_or(""))},
                     {"drawType", Value(drawType_)},
                     {"modifierFlags", Value(modifierFlags_)}};
    if (key_) plist["key"] = Value(*key_);
    return Value(std::move(plist));
}

bool QVGesturePreference::loadPlist(const std::optional<Value>& plist) {
    if (!plist || !plist->isDictionary()) {
        QVPlistableLoadLog().logError("plist is nil");
        return false;
    }
    bool loaded = true;
    const Value* version = plist->find("v");
    if (!version) {
        QVPlistableLoadLog().logError("version is nil");
        loaded = false;
    } else if (auto number = QVPlistableInteger(version); !number || *number >= 2) {
        QVPlistableLoadLog().logError("Unknown plist version: %d", number.value_or(-1));
        loaded = false;
    }
    const Value* displayName = plist->find("displayName");
    if (!displayName || !displayName->string()) {
        QVPlistableLoadLog().logError("displayName is nil");
        loaded = false;
    } else {
        displayName_ = *displayName->string();
    }
    const Value* drawType = plist->find("drawType");
    const auto drawTypeNumber = drawType && drawType->isInteger() ? drawType->uint64Value() : std::nullopt;
    if (!drawTypeNumber) {
        QVPlistableLoadLog().logError("drawType is nil");
        loaded = false;
    } else {
        drawType_ = *drawTypeNumber;
    }
    const Value* key = plist->find("key");
    key_ = key && key->string() ? std::optional<std::string>(*key->string()) : std::nullopt;
    const Value* flags = plist->find("modifierFlags");
    const auto flagsNumber = QVPlistableInteger(flags);
    if (!flagsNumber || !QVPlistableFitsFlags(*flagsNumber)) {
        QVPlistableLoadLog().logError("modifierFlags is nil");
        loaded = false;
    } else {
        modifierFlags_ = static_cast<uint32_t>(*flagsNumber);
    }
    return loaded;
}
