#pragma once
// Keys and modifiers through the event center's poster, each post followed by a wait until the
// poster's state shows it (the run loop runs meanwhile in 1 ms slices, so later events may be
// rendered inside the wait). The modifiers posted events hold persist between events; caps lock
// toggles with each press. Main thread only.
#include <CorvexKit/QVLogThrottle.h>

#include <cstdint>
#include <set>

class QVMacEventCenter;

class QVMacEventKey {
public:
    // How long a key or modifier post waits for its state to show.
    static constexpr double kWaitSeconds = 0.08;

    explicit QVMacEventKey(QVMacEventCenter& center) : center_(center) {}
    QVMacEventKey(const QVMacEventKey&) = delete;
    QVMacEventKey& operator=(const QVMacEventKey&) = delete;

    // A modifier flag pressed or released (caps lock: a press toggles, a release does nothing),
    // waiting until it shows, re-posting meanwhile; gives up (logged) after kWaitSeconds.
    void postModifierKeyKeyDown(uint32_t modifierFlag, bool keyDown);
    // A Mac virtual key: state 0 down, 1 down repeated, 2 up (anything else: down); waits up to
    // kWaitSeconds until the key reads so. A key the poster refuses (no such key) is logged and
    // not waited for.
    void postKeyCodeKeyState(uint16_t keyCode, uint32_t keyState);

    uint32_t activeSoftwareModifierKeys() const { return activeSoftwareModifierKeys_; }
    void setActiveSoftwareModifierKeys(uint32_t flags) { activeSoftwareModifierKeys_ = flags; }
    uint32_t activeHardwareModifierKeys() const { return activeHardwareModifierKeys_; }
    void setActiveHardwareModifierKeys(uint32_t flags) { activeHardwareModifierKeys_ = flags; }

    // Keys this poster pressed and has not released, for releasing them all at once.
    std::size_t pressedKeyCount() const { return pressedKeys_.size(); }
    // Releases every key it pressed and every modifier but caps lock, without waiting.
    void releaseAll();
    // Forgets every key and modifier held (a new poster starts from nothing).
    void reset();

private:
    void postModifierKey(uint32_t modifierFlag, bool keyDown, bool wait);
    // False when the poster refused the key.
    bool postKey(uint16_t keyCode, uint32_t keyState);

    QVMacEventCenter& center_;
    uint32_t activeSoftwareModifierKeys_ = 0;
    uint32_t activeHardwareModifierKeys_ = 0;
    std::set<uint16_t> pressedKeys_;
    QVLogThrottle log_;
};

// Mac virtual key codes 55 to 62 (the modifier keys but right command).
bool QVIsModifierKeyCode(uint16_t keyCode);
// The left-hand key of a modifier flag; 0xFFFF for anything else.
uint16_t QVKeyCodeForModifierFlag(uint32_t modifierFlag);
