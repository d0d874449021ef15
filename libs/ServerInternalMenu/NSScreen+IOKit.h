#pragma once
// A display's product name, read from its EDID's display product name descriptor. Main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace Platform {
class Screen;
}

// The product name of the attached display with that number, or empty. Logs at Error
// "__IOServicePortFromCGDisplayID failed" when no such display serves an EDID,
// "IODisplayCreateInfoDictionary failed" when its EDID is malformed and "Cannot get display names"
// when the EDID carries no name.
std::optional<std::string> QVDisplayLocalizedName(uint32_t displayID);
// QVDisplayLocalizedName() of the screen's display number; empty for a null screen.
std::optional<std::string> localizedName(const std::shared_ptr<Platform::Screen>& screen);

// What an EDID block says about the display's name.
enum class QVEDIDNameStatus { Found, Malformed, NoName };
// The text of the first display product name descriptor (tag 0xFC) of a 128-byte base block
// with a valid header and checksum: up to 13 characters, ended by a line feed, trailing blanks
// removed, anything but printable ASCII dropped. An empty text counts as no name.
QVEDIDNameStatus QVEDIDDisplayProductName(std::span<const uint8_t> edid, std::string* name);
