#pragma once
// The tablet's pen and sidebar-button preferences (container "QVPreferencesService"), read-only
// on this side: the peer sets them. Each getter reads the key named like it. By key: the
// numbers, flags and texts through valueForKey, the shortcuts ("serverButton%ldShortcut",
// "stylusButton%ldShortcut") through keyboardShortcutForKey; observers of a key hear of every
// change of it. Threads as QVUserDefaultsService.
#include <Preferences/QVKeyboardShortcut.h>
#include <Preferences/QVUserDefaultsService.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QVPreferencesService : public QVUserDefaultsService {
public:
    QVPreferencesService();

    const char* className() const override { return "QVPreferencesService"; }

    uint64_t preferredPenType() const;
    std::optional<std::string> preferredPenModel() const;
    uint64_t numPenButtons() const;
    uint64_t handedness() const;
    std::shared_ptr<QVKeyboardShortcut> stylusButton0Shortcut() { return keyboardShortcutForKey("stylusButton0Shortcut"); }
    std::shared_ptr<QVKeyboardShortcut> stylusButton1Shortcut() { return keyboardShortcutForKey("stylusButton1Shortcut"); }
    // button 0 to 7; false / none / none for another number.
    bool buttonEnabled(int button) const;
    std::optional<std::string> buttonTitle(int button) const;
    std::shared_ptr<QVKeyboardShortcut> serverButtonShortcut(int button);

    // The shortcut stored under one of the shortcut keys; none for another key, when nothing is
    // stored, or when the stored value does not load.
    std::shared_ptr<QVKeyboardShortcut> keyboardShortcutForKey(const std::string& key);
    static bool isShortcutKey(const std::string& key);
    // The peer writes every key that is not local, and the server buttons' shortcuts.
    bool isPeerWritableKey(const std::string& key) const override;

private:
    std::optional<std::string> stringForKey(const std::string& key) const;
};
