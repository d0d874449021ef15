#include "XRKeymapTranslator.h"

#include <Platform/Display/XTestEventPoster.h>

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// Dead keys by the spacing character a layout shows for them.
constexpr std::pair<xkb_keysym_t, char32_t> kDeadKeys[] = {
    {XKB_KEY_dead_grave, U'`'},          {XKB_KEY_dead_acute, U'\u00B4'},     {XKB_KEY_dead_circumflex, U'^'},
    {XKB_KEY_dead_tilde, U'~'},          {XKB_KEY_dead_macron, U'\u00AF'},    {XKB_KEY_dead_breve, U'\u02D8'},
    {XKB_KEY_dead_abovedot, U'\u02D9'},  {XKB_KEY_dead_diaeresis, U'\u00A8'}, {XKB_KEY_dead_abovering, U'\u02DA'},
    {XKB_KEY_dead_doubleacute, U'\u02DD'}, {XKB_KEY_dead_caron, U'\u02C7'},   {XKB_KEY_dead_cedilla, U'\u00B8'},
    {XKB_KEY_dead_ogonek, U'\u02DB'},    {XKB_KEY_dead_iota, U'\u037A'},      {XKB_KEY_dead_voiced_sound, U'\u309B'},
    {XKB_KEY_dead_semivoiced_sound, U'\u309C'},
};

std::string utf8Of(char32_t c) {
    char buffer[8] = {};
    const int n = xkb_keysym_to_utf8(xkb_utf32_to_keysym(c), buffer, sizeof buffer);
    return n > 1 ? std::string(buffer, size_t(n - 1)) : std::string();
}

xkb_mod_mask_t maskOf(xkb_keymap* keymap, const char* name) {
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
    return index == XKB_MOD_INVALID || index >= 32 ? 0 : xkb_mod_mask_t(1) << index;
}

}  // namespace

std::unique_ptr<XRKeymapTranslator> XRKeymapTranslator::fromNames(const std::string& model, const std::string& layout,
                                                                  const std::string& variant,
                                                                  const std::string& options) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!context) return nullptr;
    xkb_context_set_log_level(context, XKB_LOG_LEVEL_CRITICAL);
    const xkb_rule_names names{"evdev", model.c_str(), layout.c_str(), variant.c_str(), options.c_str()};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_context_unref(context);
    if (!keymap) return nullptr;
    auto translator = std::make_unique<XRKeymapTranslator>(keymap, 0);
    xkb_keymap_unref(keymap);
    return translator;
}

XRKeymapTranslator::XRKeymapTranslator(xkb_keymap* keymap, uint32_t group)
    : keymap_(xkb_keymap_ref(keymap)), group_(group) {}

XRKeymapTranslator::~XRKeymapTranslator() {
    xkb_keymap_unref(keymap_);
}

uint32_t XRKeymapTranslator::groupCount() const {
    return xkb_keymap_num_layouts(keymap_);
}

std::string XRKeymapTranslator::groupName() const {
    const uint32_t count = groupCount();
    const char* name = count ? xkb_keymap_layout_get_name(keymap_, group_ % count) : nullptr;
    return name ? name : "";
}

std::string XRKeymapTranslator::labelForMacKeyCode(uint16_t macKeyCode, bool shift) const {
    const std::string_view keyName = Platform::Display::xkbKeyNameForMacKeyCode(macKeyCode);
    if (keyName.empty()) return {};
    const xkb_keycode_t keycode = xkb_keymap_key_by_name(keymap_, std::string(keyName).c_str());
    if (keycode == XKB_KEYCODE_INVALID) return {};
    xkb_state* state = xkb_state_new(keymap_);
    if (!state) return {};
    const xkb_mod_mask_t depressed = shift ? maskOf(keymap_, XKB_MOD_NAME_SHIFT) : 0;
    // Num lock on, so the keypad types digits as a Mac keypad does.
    const xkb_mod_mask_t locked = maskOf(keymap_, XKB_MOD_NAME_NUM);
    xkb_state_update_mask(state, depressed, 0, locked, 0, 0, group_);
    std::string label;
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(state, keycode);
    const auto dead = std::find_if(std::begin(kDeadKeys), std::end(kDeadKeys),
                                   [sym](const auto& entry) { return entry.first == sym; });
    if (dead != std::end(kDeadKeys)) {
        label = utf8Of(dead->second);
    } else {
        char buffer[64] = {};
        const int n = xkb_state_key_get_utf8(state, keycode, buffer, sizeof buffer);
        if (n > 0 && size_t(n) < sizeof buffer) label.assign(buffer, size_t(n));
    }
    xkb_state_unref(state);
    // Control characters have no face.
    if (label.size() == 1 && (static_cast<unsigned char>(label[0]) < 0x20 || label[0] == 0x7F)) label.clear();
    return label;
}

int64_t XRKeyboardLayoutTypeForNames(std::string_view model, std::string_view layout) {
    if (model == "jp106" || layout == "jp") return XRKeyboardLayoutJIS;
    if ((model == "pc102" || model == "pc105") && layout != "us") return XRKeyboardLayoutISO;
    return XRKeyboardLayoutANSI;
}
