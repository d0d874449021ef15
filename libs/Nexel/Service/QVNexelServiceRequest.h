#pragma once
// What the display-device service accepts from the tablet: a pure decision over one received
// message (its type and its decoded property list), with no state and no I/O, so every rule on
// outside input lives here and a fuzz target can drive it. Any thread.
//
// Types (stream messages on channel 14): 1 init {"size": "{w, h}", "scale": real}, 3 move
// {"direction", "alignment"}, 4 display settings (payload never read). Missing init keys read as
// zeros; a size not finite, negative or above QVNexelMaxScreenSide points, or a scale not finite
// or outside [0, QVNexelMaxScreenScale], is refused. A move without both keys is dropped without
// a line; one whose values are not unsigned integers, or whose alignment is above
// QVNexelMaxAlignment, is refused.
#include <Platform/Base/Geometry.h>
#include <Platform/PropertyList/PlistValue.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

enum QVNexelMessageType : uint8_t {
    QVNexelMessageTypeInit = 1,
    QVNexelMessageTypeMoveScreen = 3,
    QVNexelMessageTypeDisplaySystemPreferences = 4,
};

inline constexpr double QVNexelMaxScreenSide = 16384;
inline constexpr double QVNexelMaxScreenScale = 4;
inline constexpr uint64_t QVNexelMaxAlignment = 4;

struct QVNexelInitRequest {
    Platform::Size size;
    double scale = 0;
    Platform::Plist::Dictionary dictionary;  // as received, for the log
};

struct QVNexelMoveRequest {
    uint64_t direction = 0;
    uint64_t alignment = 0;
};

struct QVNexelDisplaySystemPreferencesRequest {};

struct QVNexelRefusal {
    // The reason for a log line; empty when the message is dropped without one.
    std::string reason;
};

using QVNexelServiceRequest =
    std::variant<QVNexelRefusal, QVNexelInitRequest, QVNexelMoveRequest, QVNexelDisplaySystemPreferencesRequest>;

// The request a message of `type` makes, or why it is refused. `payload` is the decoded property
// list, none when it could not be read (type 4 needs none).
QVNexelServiceRequest QVNexelServiceRequestFromMessage(uint8_t type, const std::optional<Platform::Plist::Value>& payload);
