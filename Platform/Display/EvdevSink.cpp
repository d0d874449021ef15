#include "EvdevSink.h"

#include <libevdev/libevdev.h>

namespace Platform::Display {

std::string evdevCodeName(uint16_t type, uint16_t code) {
    const char* name = libevdev_event_code_get_name(type, code);
    return name ? name : std::to_string(type) + ":" + std::to_string(code);
}

std::vector<std::string> RecordingEvdevSink::lines() const {
    std::vector<std::string> out;
    for (const auto& frame : frames) {
        std::string line;
        for (const auto& input : frame) {
            if (!line.empty()) line += ' ';
            line += evdevCodeName(input.type, input.code) + ' ' + std::to_string(input.value);
        }
        out.push_back(line);
    }
    return out;
}

}  // namespace Platform::Display
