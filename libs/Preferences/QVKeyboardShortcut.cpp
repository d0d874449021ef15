#include "QVKeyboardShortcut.h"

#include <CorvexFoundation/QVLog.h>
#include <RuntimeSystem_v2/XRKeyboard.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <limits>

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

QVKeyboardShortcut::QVKeyboardShortcut(uint16_t keyCode, uint32_t modifierFlags) {
    keyComboStruct_.keyCode = keyCode;
    keyComboStruct_.modifierFlags = modifierFlags;
}

std::optional<Value> QVKeyboardShortcut::plist() const {
    return Value(Dictionary{{"v", Value(int64_t(1))},
                            {"keyCode", Value(keyComboStruct_.keyCode)},
                            {"flags", Value(static_cast<int32_t>(keyComboStruct_.modifierFlags))}});
}

bool QVKeyboardShortcut::loadPlist(const std::optional<Value>& plist) {
    if (!plist) {
        QVPlistableLoadLog().logError("plist is nil");
        return false;
    }
    if (!plist->isDictionary()) {
        QVPlistableLoadLog().logError("plist is not a dictionary");
        return false;
    }
    const Value* version = plist->find("v");
    if (!version) {
        QVPlistableLoadLog().logError("version is nil");
        return false;
    }
    const auto versionNumber = QVPlistableInteger(version);
    if (!versionNumber || *versionNumber >= 2) {
        QVPlistableLoadLog().logError("Unknown plistVersion: %d", versionNumber.value_or(-1));
        return false;
    }
    const Value* keyCodeValue = plist->find("keyCode");
    if (!keyCodeValue) {
        QVPlistableLoadLog().logError("keyCode is nil");
        return false;
    }
    const Value* flagsValue = plist->find("flags");
    if (!flagsValue) {
        QVPlistableLoadLog().logError("flags is nil");
        return false;
    }
    // Out-of-range values are refused, never cut: a cut code or flag set is another combination.
    const auto keyCode = QVPlistableInteger(keyCodeValue);
    if (!keyCode || *keyCode < 0 || *keyCode > std::numeric_limits<uint16_t>::max()) {
        QVPlistableLoadLog().logError("keyCode out of range: %@", keyCodeValue->description());
        return false;
    }
    const auto flags = QVPlistableInteger(flagsValue);
    if (!flags || !QVPlistableFitsFlags(*flags)) {
        QVPlistableLoadLog().logError("flags out of range: %@", flagsValue->description());
        return false;
    }
    keyComboStruct_.keyCode = static_cast<uint16_t>(*keyCode);
    keyComboStruct_.modifierFlags = static_cast<uint32_t>(*flags);
    return true;
}

std::optional<Value> QVKeyboardShortcut::plistWithKeyFlags(std::string_view displayString, uint32_t flags) {
    const uint16_t keyCode = XRKeyboard::keyCodeForDisplayString(displayString);
    if (keyCode == XRKeyboard::kNoKeyCode) return std::nullopt;
    return QVKeyboardShortcut(keyCode, flags).plist();
}

std::optional<std::string> QVKeyboardShortcut::localizedDisplayString() const {
    auto key = XRKeyboard::displayStringForKeyCode(keyComboStruct_.keyCode);
    if (!key) return std::nullopt;
    // Full Unicode case mapping, independent of the process's locale ("é" → "É", "ß" → "SS").
    std::string upper;
    icu::UnicodeString::fromUTF8(*key).toUpper(icu::Locale::getRoot()).toUTF8String(upper);
    return stringFromModifierFlags(keyComboStruct_.modifierFlags) + upper;
}

std::string QVKeyboardShortcut::stringFromModifierFlags(uint32_t flags) {
    std::string glyphs;
    if (flags & 0x100000) glyphs += "\u2318";
    if (flags & 0x80000) glyphs += "\u2325";
    if (flags & 0x40000) glyphs += "\u2303";
    if (flags & 0x20000) glyphs += "\u21E7";
    return glyphs;
}
