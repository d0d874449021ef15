#pragma once
// Translation between Mac key codes and the characters of the current key map
// (global.keyboard.keymap). Any thread.
#include <Platform/PropertyList/PlistValue.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class XRKeyboard {
public:
    // What keyCodeForDisplayString answers when no key produces the string.
    static constexpr uint16_t kNoKeyCode = 0xFFFF;

    // The smallest key code whose normal mapping equals the string ignoring case; kNoKeyCode when
    // none does. Keys that are not decimal numbers from 0 to 65,534 are skipped, so no code is
    // cut to 16 bits and kNoKeyCode keeps meaning "none".
    static uint16_t keyCodeForDisplayString(std::string_view displayString);
    // The same over a given normal mapping.
    static uint16_t keyCodeForDisplayStringInMapping(std::string_view displayString,
                                                     const Platform::Plist::Dictionary& normalMapping);
    // The normal mapping's string for the key code; none when unmapped.
    static std::optional<std::string> displayStringForKeyCode(uint16_t keyCode);
};
