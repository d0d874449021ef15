#pragma once
// What the keys of an XKB keymap type at one layout group, by Mac virtual key code (the key at the
// same position): the label without and with shift, a dead key as its spacing character, keypad
// keys as with num lock on. Owns a reference on its keymap; one thread at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct xkb_keymap;

class XRKeymapTranslator {
public:
    // Compiled from rules, model, layout, variant and options names with the system's XKB data
    // (empty names take xkbcommon's defaults); null when they do not compile.
    static std::unique_ptr<XRKeymapTranslator> fromNames(const std::string& model, const std::string& layout,
                                                         const std::string& variant = "",
                                                         const std::string& options = "");

    // Takes its own reference on the keymap. A group past the keymap's last is wrapped as XKB does.
    XRKeymapTranslator(xkb_keymap* keymap, uint32_t group);
    ~XRKeymapTranslator();
    XRKeymapTranslator(const XRKeymapTranslator&) = delete;
    XRKeymapTranslator& operator=(const XRKeymapTranslator&) = delete;

    uint32_t group() const { return group_; }
    uint32_t groupCount() const;
    // The group's layout name as the keymap gives it ("English (US)"); empty when unnamed.
    std::string groupName() const;

    // The text the key types; empty for a key the keymap lacks, one that types nothing or a
    // control character.
    std::string labelForMacKeyCode(uint16_t macKeyCode, bool shift) const;

private:
    xkb_keymap* keymap_;
    uint32_t group_;
};

// The physical keyboard type as a four-character code from the XKB model and the active group's
// layout: 'JIS ' for the jp106 model or a jp layout, 'ISO ' for the pc102 and pc105 models unless
// the layout is us, else 'ANSI'.
int64_t XRKeyboardLayoutTypeForNames(std::string_view model, std::string_view layout);

inline constexpr int64_t XRKeyboardLayoutANSI = 0x414E5349;  // 'ANSI'
inline constexpr int64_t XRKeyboardLayoutISO = 0x49534F20;   // 'ISO '
inline constexpr int64_t XRKeyboardLayoutJIS = 0x4A495320;   // 'JIS '
