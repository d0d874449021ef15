#pragma once
// Reads the X server's key presses and releases through XInput 2 raw events on the root window
// (every key of the server, whichever window has the focus), each with its keycode, the XKB key
// name at that keycode ("AC01", "LFSH", …) and its source device, classified as the pointer
// reader classifies: this program's own devices, the XTest device, or other (real keyboards).
// Owns its own X connection; one thread at a time.
#include <Platform/Display/PointerEventReader.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Display {

struct KeySample {
    bool press = false;
    unsigned keycode = 0;
    std::string keyName;  // empty when the keymap names none
    PointerEventSource source = PointerEventSource::Other;
};

class KeyEventReader {
public:
    // Null when the server cannot be reached or lacks XInput 2.2.
    static std::unique_ptr<KeyEventReader> open(const std::string& displayName);
    ~KeyEventReader();
    KeyEventReader(const KeyEventReader&) = delete;
    KeyEventReader& operator=(const KeyEventReader&) = delete;

    int fileDescriptor() const;
    // Every key event that has arrived, in order.
    std::vector<KeySample> readKeys();
    // readKeys() until at least `count` were read or `limit` passed (real time).
    std::vector<KeySample> readKeys(std::size_t count, std::chrono::milliseconds limit);

    // Our prefix, the server's XTest keyboard ("… XTEST keyboard"), or other.
    static PointerEventSource sourceForDeviceName(std::string_view name);

    struct Impl;
    explicit KeyEventReader(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// The modifier keys held on keyboards that are neither ours nor XTest: the left and right
// control, shift, option (Alt) and command (Super) keys, by XKB key name. A plain value.
class HardwareModifierWatcher {
public:
    // The modifier flag of a key name (0x40000 control, 0x20000 shift, 0x80000 option,
    // 0x100000 command); 0 for other keys.
    static uint32_t modifierFlagForKeyName(std::string_view keyName);
    // Takes one sample; true when the held flags changed.
    bool update(const KeySample& sample);
    // The flags some hardware key holds down.
    uint32_t flags() const;

private:
    // Held keys per flag (left and right count apart).
    uint32_t held_[8] = {};
    static int slot(std::string_view keyName);
};

}  // namespace Platform::Display
