#include "XRKeyboard.h"

#include <RuntimeSystem_v2/XRGlobal.h>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace {

// The key as a code from 0 to 65,534, or none.
std::optional<uint16_t> keyCodeFromKey(std::string_view key) {
    if (key.empty() || key.size() > 5) return std::nullopt;
    uint32_t code = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
        code = code * 10 + uint32_t(c - '0');
    }
    if (code >= XRKeyboard::kNoKeyCode) return std::nullopt;
    return uint16_t(code);
}

}  // namespace

uint16_t XRKeyboard::keyCodeForDisplayStringInMapping(std::string_view displayString,
                                                      const Platform::Plist::Dictionary& normalMapping) {
    const icu::UnicodeString wanted = icu::UnicodeString::fromUTF8(displayString);
    uint16_t best = kNoKeyCode;
    for (const auto& [key, value] : normalMapping) {
        const std::string* character = value.string();
        if (!character) continue;
        const auto code = keyCodeFromKey(key);
        if (!code || *code >= best) continue;
        if (icu::UnicodeString::fromUTF8(*character).caseCompare(wanted, U_FOLD_CASE_DEFAULT) == 0) best = *code;
    }
    return best;
}

uint16_t XRKeyboard::keyCodeForDisplayString(std::string_view displayString) {
    const auto mapping = XRGlobal::globalSystem()->keyboard()->keymap()->normalMapping()->plistValue();
    if (!mapping || !mapping->dictionary()) return kNoKeyCode;
    return keyCodeForDisplayStringInMapping(displayString, *mapping->dictionary());
}

std::optional<std::string> XRKeyboard::displayStringForKeyCode(uint16_t keyCode) {
    return XRGlobal::globalSystem()->keyboard()->keymap()->normalKeyForKeyCode(keyCode);
}
