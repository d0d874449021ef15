#include "XRKeyboardCenter.h"

#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVHost.h>
#include <Platform/Base/RunLoop.h>

#include <chrono>

namespace {

constexpr uint32_t kShift = 0x20000;
constexpr uint16_t kLastKeyCode = 127;

}  // namespace

std::shared_ptr<XRKeyboardCenter> XRKeyboardCenter::keyboardCenterWithSource(std::shared_ptr<XRKeyboardSource> source,
                                                                             std::shared_ptr<XRKeyboardSystem> keyboard) {
    auto center = std::make_shared<XRKeyboardCenter>(Passkey{}, std::move(source), std::move(keyboard));
    std::weak_ptr<XRKeyboardCenter> weak = center;
    center->hostDidConnect_ = Platform::NotificationCenter::defaultCenter().addObserver(
        QVHostDidConnectNotification, nullptr, [weak](const Platform::Notification&) {
            if (const auto self = weak.lock()) self->hostDidConnect();
        });
    if (center->source_) center->source_->setInputSourceChangedHandler([weak] {
        if (const auto self = weak.lock()) self->updateKeyboardRuntime();
    });
    return center;
}

XRKeyboardCenter::XRKeyboardCenter(Passkey, std::shared_ptr<XRKeyboardSource> source,
                                   std::shared_ptr<XRKeyboardSystem> keyboard)
    : source_(std::move(source)), keyboard_(std::move(keyboard)) {}

XRKeyboardCenter::~XRKeyboardCenter() {
    if (source_) source_->setInputSourceChangedHandler(nullptr);
}

void XRKeyboardCenter::hostDidConnect() {
    std::weak_ptr<XRKeyboardCenter> weak = weak_from_this();
    Platform::RunLoop::main().postAfter(std::chrono::seconds(1), [weak] {
        if (const auto self = weak.lock()) self->updateKeymap();
    });
}

void XRKeyboardCenter::updateKeyboardRuntime() {
    updateKeyboardLayout();
    updateKeymap();
    updateKeyRepeatDelay();
    updateKeyRepeatInterval();
}

void XRKeyboardCenter::updateKeyboardLayout() {
    const auto type = source_ ? source_->layoutType() : std::nullopt;
    if (!type || !keyboard_) return;
    const auto layout = keyboard_->layout();
    if (layout->value() != *type) layout->setValue(*type);
}

void XRKeyboardCenter::updateKeymap() {
    if (!keyboard_) return;
    auto normal = generateKeymappingForCurrentInputSourceWithModifier(0);
    if (!normal) return;
    auto shift = generateKeymappingForCurrentInputSourceWithModifier(kShift);
    if (!shift) return;
    const auto keymap = keyboard_->keymap();
    keymap->normalMapping()->setPlistValue(Platform::Plist::Value(std::move(*normal)));
    keymap->shiftMapping()->setPlistValue(Platform::Plist::Value(std::move(*shift)));
}

void XRKeyboardCenter::updateKeyRepeatDelay() {
    const auto delay = source_ ? source_->keyRepeatDelay() : std::nullopt;
    if (!delay || !keyboard_) return;
    const auto property = keyboard_->keyRepeatDelay();
    if (property->value() != *delay) property->setValue(*delay);
}

void XRKeyboardCenter::updateKeyRepeatInterval() {
    const auto interval = source_ ? source_->keyRepeatInterval() : std::nullopt;
    if (!interval || !keyboard_) return;
    const auto property = keyboard_->keyRepeatInterval();
    if (property->value() != *interval) property->setValue(*interval);
}

std::optional<Platform::Plist::Dictionary> XRKeyboardCenter::generateKeymappingForCurrentInputSourceWithModifier(
    uint32_t modifierFlags) {
    const auto layout = source_ ? source_->currentLayout() : nullptr;
    if (!layout) {
        QVLogError("Couldn't determine keyboard layout");
        return std::nullopt;
    }
    const bool shift = (modifierFlags & kShift) != 0;
    const auto& specials = specialKeyCodesToDisplayStringsMapping();
    Platform::Plist::Dictionary mapping;
    for (uint16_t code = 0; code <= kLastKeyCode; ++code) {
        std::string label;
        if (const auto special = specials.find(code); special != specials.end()) {
            label = special->second;
        } else if (isKeyCodeNumPad(code)) {
            // A keypad types the same with shift.
            label = layout->labelForMacKeyCode(code, false);
            if (!label.empty()) label = "Pad " + label;
        } else {
            label = layout->labelForMacKeyCode(code, shift);
        }
        if (!label.empty()) mapping.emplace(std::to_string(code), Platform::Plist::Value(std::move(label)));
    }
    return mapping;
}

bool XRKeyboardCenter::isKeyCodeNumPad(uint16_t keyCode) {
    switch (keyCode) {
    case 65: case 67: case 69: case 75: case 78: case 81: case 82: case 83: case 84: case 85: case 86: case 87:
    case 88: case 89: case 91: case 92:
        return true;
    default:
        return false;
    }
}

bool XRKeyboardCenter::isKeyCodeSpecial(uint16_t keyCode) {
    return specialKeyCodesToDisplayStringsMapping().count(keyCode) != 0;
}

const std::map<uint16_t, std::string>& XRKeyboardCenter::specialKeyCodesToDisplayStringsMapping() {
    static const auto* table = [] {
        auto* map = new std::map<uint16_t, std::string>;
        // F1 to F20: the circled numbers 1 to 20 (U+2460 on).
        static constexpr uint16_t kFunctionKeys[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109,
                                                     103, 111, 105, 107, 113, 106, 64, 79, 80, 90};
        for (size_t i = 0; i < std::size(kFunctionKeys); ++i) {
            const char32_t c = U'\u2460' + char32_t(i);
            // Three UTF-8 bytes: 1110xxxx 10xxxxxx 10xxxxxx.
            const char bytes[] = {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
            (*map)[kFunctionKeys[i]] = std::string(bytes, 3);
        }
        const std::pair<uint16_t, const char*> fixed[] = {
            {36, "\u21A9"},  {48, "\u21E5"},       {49, "\u22A1"},  {51, "\u232B"},  {53, "\u238B"},  {55, "\u2318"},
            {56, "\u21E7"},  {60, "\u21E7"},       {57, "\u21EA"},  {58, "\u2325"},  {61, "\u2325"},  {59, "\u2303"},
            {62, "\u2303"},  {63, "FN"},           {114, "?\u20DD"}, {115, "\u2196"}, {116, "\u21DE"}, {117, "\u2326"},
            {119, "\u2198"}, {121, "\u21DF"},      {123, "\u2190"}, {124, "\u2192"}, {125, "\u2193"}, {126, "\u2191"},
            {102, "英数"},   {104, "かな"},
        };
        for (const auto& [code, label] : fixed) (*map)[code] = label;
        return map;
    }();
    return *table;
}
