#include "QVPreferencesService.h"

#include <CorvexFoundation/QVFormat.h>

namespace {

constexpr int kButtonCount = 8;

std::string buttonKey(const char* format, int button) {
    return QVStringWithFormat(format, button);
}

}  // namespace

QVPreferencesService::QVPreferencesService() {
    for (const char* key : {"preferredPenType", "numPenButtons", "handedness"})
        defineKey(key, [this, k = std::string(key)] { return Platform::BoxedValue(integerForKey(k)); });
    defineKey("preferredPenModel", [this] { return Platform::BoxedValue(preferredPenModel()); });
    for (int button = 0; button < kButtonCount; ++button) {
        defineKey(buttonKey("button%dEnabled", button), [this, button] { return Platform::BoxedValue(buttonEnabled(button)); });
        defineKey(buttonKey("button%dTitle", button), [this, button] { return Platform::BoxedValue(buttonTitle(button)); });
    }
}

std::optional<std::string> QVPreferencesService::stringForKey(const std::string& key) const {
    auto value = objectForKey(key);
    return value && value->string() ? std::optional<std::string>(*value->string()) : std::nullopt;
}

uint64_t QVPreferencesService::preferredPenType() const {
    return static_cast<uint64_t>(integerForKey("preferredPenType"));
}

std::optional<std::string> QVPreferencesService::preferredPenModel() const {
    return stringForKey("preferredPenModel");
}

uint64_t QVPreferencesService::numPenButtons() const {
    return static_cast<uint64_t>(integerForKey("numPenButtons"));
}

uint64_t QVPreferencesService::handedness() const {
    return static_cast<uint64_t>(integerForKey("handedness"));
}

bool QVPreferencesService::buttonEnabled(int button) const {
    return button >= 0 && button < kButtonCount && boolForKey(buttonKey("button%dEnabled", button));
}

std::optional<std::string> QVPreferencesService::buttonTitle(int button) const {
    if (button < 0 || button >= kButtonCount) return std::nullopt;
    return stringForKey(buttonKey("button%dTitle", button));
}

std::shared_ptr<QVKeyboardShortcut> QVPreferencesService::serverButtonShortcut(int button) {
    return keyboardShortcutForKey(buttonKey("serverButton%dShortcut", button));
}

bool QVPreferencesService::isShortcutKey(const std::string& key) {
    for (int button = 0; button < kButtonCount; ++button)
        if (key == buttonKey("serverButton%dShortcut", button)) return true;
    return key == "stylusButton0Shortcut" || key == "stylusButton1Shortcut";
}

bool QVPreferencesService::isPeerWritableKey(const std::string& key) const {
    return QVUserDefaultsService::isPeerWritableKey(key) || isShortcutKey(key);
}

std::shared_ptr<QVKeyboardShortcut> QVPreferencesService::keyboardShortcutForKey(const std::string& key) {
    if (!isShortcutKey(key)) return nullptr;
    return plistableObjectForKeyClass<QVKeyboardShortcut>(key);
}
