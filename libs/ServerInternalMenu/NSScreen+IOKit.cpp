#include "NSScreen+IOKit.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Display/Display.h>
#include <Platform/Display/Screen.h>
#include <ScreenManagerUI/NSScreen+Extra.h>

#include <numeric>

namespace {

constexpr size_t kEDIDBlockSize = 128;
// Four 18-byte descriptors follow the timing data of the base block.
constexpr size_t kFirstDescriptor = 54;
constexpr size_t kDescriptorSize = 18;
constexpr size_t kDescriptorCount = 4;
constexpr uint8_t kProductNameTag = 0xFC;
// A display descriptor's text: bytes 5 to 17.
constexpr size_t kDescriptorTextOffset = 5;

}  // namespace

QVEDIDNameStatus QVEDIDDisplayProductName(std::span<const uint8_t> edid, std::string* name) {
    if (edid.size() < kEDIDBlockSize || Platform::Display::vendorNumberFromEDID(edid) == 0)
        return QVEDIDNameStatus::Malformed;
    const auto block = edid.first(kEDIDBlockSize);
    if (std::accumulate(block.begin(), block.end(), 0u) % 256 != 0) return QVEDIDNameStatus::Malformed;
    for (size_t i = 0; i < kDescriptorCount; ++i) {
        const auto d = block.subspan(kFirstDescriptor + i * kDescriptorSize, kDescriptorSize);
        // Display descriptors have a zero pixel clock and a zero reserved byte before the tag.
        if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != kProductNameTag) continue;
        std::string text;
        for (const uint8_t c : d.subspan(kDescriptorTextOffset)) {
            if (c == '\n') break;
            if (c >= 0x20 && c <= 0x7E) text += static_cast<char>(c);
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (text.empty()) return QVEDIDNameStatus::NoName;
        if (name) *name = std::move(text);
        return QVEDIDNameStatus::Found;
    }
    return QVEDIDNameStatus::NoName;
}

std::optional<std::string> QVDisplayLocalizedName(uint32_t displayID) {
    const auto screen = Platform::Screen::screenForDisplayNumber(displayID);
    const std::vector<uint8_t> edid = screen && screen->isAttached() ? screen->edid() : std::vector<uint8_t>{};
    if (edid.empty()) {
        QVLogError("__IOServicePortFromCGDisplayID failed");
        return std::nullopt;
    }
    std::string name;
    switch (QVEDIDDisplayProductName(edid, &name)) {
    case QVEDIDNameStatus::Found:
        return name;
    case QVEDIDNameStatus::Malformed:
        QVLogError("IODisplayCreateInfoDictionary failed");
        return std::nullopt;
    case QVEDIDNameStatus::NoName:
        break;
    }
    QVLogError("Cannot get display names");
    return std::nullopt;
}

std::optional<std::string> localizedName(const std::shared_ptr<Platform::Screen>& screen) {
    if (!screen) return std::nullopt;
    return QVDisplayLocalizedName(displayID(screen));
}
