#include "QVMonitorBacklight.h"

std::optional<std::string> QVDisplayNameFromEDID(const std::vector<uint8_t>& edid) {
    if (edid.size() < 128) return std::nullopt;
    for (size_t at : {54u, 72u, 90u, 108u}) {
        if (edid[at] != 0 || edid[at + 1] != 0 || edid[at + 2] != 0 || edid[at + 3] != 0xFC) continue;
        std::string name;
        for (size_t i = at + 5; i < at + 18 && edid[i] != 0x0A; ++i) {
            const uint8_t c = edid[i];
            name.push_back(c >= 0x20 && c < 0x7F ? char(c) : '?');
        }
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (!name.empty()) return name;
    }
    return std::nullopt;
}
