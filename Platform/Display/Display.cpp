#include "Display.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_set>

namespace Platform::Display {

namespace {

constexpr std::array<uint8_t, 8> kEDIDHeader = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t kEDIDBlockSize = 128;

const DisplayDescription* find(const std::vector<DisplayDescription>& displays, DisplayID id) {
    auto it = std::find_if(displays.begin(), displays.end(), [id](const auto& d) { return d.displayID == id; });
    return it == displays.end() ? nullptr : &*it;
}

}  // namespace

DisplayID displayIDForMonitorName(std::string_view name) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash == 0 ? 1 : hash;
}

void assignDisplayIDs(std::vector<DisplayDescription>& displays, const std::vector<DisplayDescription>& previous) {
    std::unordered_set<DisplayID> taken;
    std::vector<bool> numbered(displays.size(), false);
    // Numbers held before first, in list order, so that a newcomer never takes one of them.
    for (std::size_t i = 0; i < displays.size(); ++i) {
        auto was = std::find_if(previous.begin(), previous.end(), [&](const auto& p) { return p.name == displays[i].name; });
        if (was != previous.end() && was->displayID != 0 && taken.insert(was->displayID).second) {
            displays[i].displayID = was->displayID;
            numbered[i] = true;
        }
    }
    for (std::size_t i = 0; i < displays.size(); ++i) {
        if (numbered[i]) continue;
        auto& d = displays[i];
        const DisplayID hashed = displayIDForMonitorName(d.name);
        DisplayID id = hashed;
        while (id == 0 || taken.count(id)) ++id;
        if (id != hashed) {
            std::fprintf(stderr, "Display: monitor \"%s\" shares the number %u with another monitor; it takes %u\n",
                         d.name.c_str(), hashed, id);
        }
        taken.insert(id);
        d.displayID = id;
    }
}

uint32_t vendorNumberFromEDID(std::span<const uint8_t> edid) {
    if (edid.size() < kEDIDBlockSize || !std::equal(kEDIDHeader.begin(), kEDIDHeader.end(), edid.begin())) return 0;
    return (uint32_t{edid[8]} << 8) | edid[9];
}

std::vector<std::pair<DisplayID, uint32_t>> reconfigurationChanges(const std::vector<DisplayDescription>& before,
                                                                   const std::vector<DisplayDescription>& after) {
    std::vector<std::pair<DisplayID, uint32_t>> changes;
    for (const auto& now : after) {
        uint32_t flags = 0;
        if (const auto* was = find(before, now.displayID)) {
            if (was->frame.origin != now.frame.origin) flags |= DisplayMovedFlag;
            if (was->frame.size != now.frame.size) flags |= DisplaySetModeFlag;
            if (now.isMain && !was->isMain) flags |= DisplaySetMainFlag;
        } else {
            flags = DisplayAddFlag | DisplayEnabledFlag | (now.isMain ? uint32_t{DisplaySetMainFlag} : 0u);
        }
        if (flags & (DisplayMovedFlag | DisplaySetModeFlag | DisplayAddFlag)) flags |= DisplayDesktopShapeChangedFlag;
        if (flags) changes.emplace_back(now.displayID, flags);
    }
    for (const auto& was : before) {
        if (!find(after, was.displayID)) {
            changes.emplace_back(was.displayID, DisplayRemoveFlag | DisplayDisabledFlag | DisplayDesktopShapeChangedFlag);
        }
    }
    return changes;
}

}  // namespace Platform::Display
