#pragma once
// A stored key combination: {u32 modifier flags, u16 key code}. Stored form {"v": 1,
// "keyCode": unsigned 16-bit, "flags": the flags as a signed 32-bit integer}.
// Plain object; one thread at a time.
#include <Preferences/QVKeyComboStruct.h>
#include <Preferences/QVPlistable.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class QVKeyboardShortcut : public QVPlistable {
public:
    QVKeyboardShortcut() = default;
    QVKeyboardShortcut(uint16_t keyCode, uint32_t modifierFlags);

    std::optional<Platform::Plist::Value> plist() const override;
    // True only when the list is a dictionary with a known version, a key code of 16 bits and
    // flags of 32 bits (signed or unsigned); the shortcut changes only then. Failures are logged
    // (throttled: the values come from the peer).
    bool loadPlist(const std::optional<Platform::Plist::Value>& plist) override;

    const QVKeyComboStruct* keyComboStruct() const { return &keyComboStruct_; }
    uint16_t keyCode() const { return keyComboStruct_.keyCode; }
    uint32_t modifierFlags() const { return keyComboStruct_.modifierFlags; }

    // The stored form of the key that types displayString with the flags; none when no key does.
    static std::optional<Platform::Plist::Value> plistWithKeyFlags(std::string_view displayString, uint32_t flags);
    // Modifier glyphs then the key's upper-cased display string; none when the key has none.
    std::optional<std::string> localizedDisplayString() const;

    // U+2318 Command, U+2325 Option, U+2303 Control, U+21E7 Shift, in that order.
    static std::string stringFromModifierFlags(uint32_t flags);

private:
    QVKeyComboStruct keyComboStruct_{};
};
