#pragma once
// Where a virtual input device's events go, one frame at a time (the events between two
// SYN_REPORTs, the report itself left out): a uinput device made with libevdev, or a recording
// for tests. One thread at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform::Display {

struct EvdevInput {
    uint16_t type = 0;  // EV_KEY, EV_REL, EV_ABS, …
    uint16_t code = 0;
    int32_t value = 0;
    friend bool operator==(const EvdevInput&, const EvdevInput&) = default;
};

class EvdevSink {
public:
    virtual ~EvdevSink() = default;
    // Writes the events and a SYN_REPORT; false when the device refused them.
    virtual bool writeFrame(const std::vector<EvdevInput>& frame) = 0;
};

// Keeps every frame.
class RecordingEvdevSink final : public EvdevSink {
public:
    bool writeFrame(const std::vector<EvdevInput>& frame) override {
        frames.push_back(frame);
        return true;
    }
    // One line per frame: "ABS_X 10 ABS_Y 20 BTN_TOUCH 1".
    std::vector<std::string> lines() const;

    std::vector<std::vector<EvdevInput>> frames;
};

// The name libevdev gives an event code ("ABS_X"); "<type>:<code>" for unknown codes.
std::string evdevCodeName(uint16_t type, uint16_t code);

}  // namespace Platform::Display
