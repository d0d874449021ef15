#pragma once
// The tablet's stream messages on the video channel, checked before anything acts on them. The
// tablet is untrusted: QVVideoServiceParseMessage turns (type, payload) into a request the service
// may act on, or a refusal with its reason. Pure (no logging, no state); any thread. The
// connectivity receive thread calls it, since a received payload is valid only during delivery.
#include <DravelCodec/QVCodecTypes.h>

#include <cstdint>
#include <span>
#include <string>

// Stream message types of the video channel.
inline constexpr uint8_t QVVideoServiceClientInit = 0;
inline constexpr uint8_t QVVideoServiceHandshake = 1;
inline constexpr uint8_t QVVideoServiceStart = 2;
inline constexpr uint8_t QVVideoServiceClientResize = 3;
inline constexpr uint8_t QVVideoServiceClientSetComputeMode = 4;
inline constexpr uint8_t QVVideoServiceClientSetEngineVersion = 5;
// The datagram type of a tile.
inline constexpr uint8_t QVVideoServiceTile = 0;

// Accepted bounds of the tablet's display announcement.
inline constexpr double QVVideoServiceMaxSide = 16384;  // points
inline constexpr double QVVideoServiceMaxScale = 4;
inline constexpr int64_t QVVideoServiceMaxComputeMode = 3;
inline constexpr int64_t QVVideoServiceMaxEngineVersion = 2;

struct QVVideoServiceRequest {
    enum class Kind {
        ignore,            // a type the Mac does not act on (1, above 5): nothing, not even a log line
        refuse,            // malformed or out of range: log `refusal`, act on nothing
        clientInit,        // displaySize and colorGamut
        start,
        clientResize,      // displaySize
        setComputeMode,    // value
        setEngineVersion,  // value
    };
    Kind kind = Kind::ignore;
    uint8_t type = 0;
    // Sides truncated from the validated points; nativeSize is zero (the display stream agrees it).
    QVDisplaySize displaySize{};
    int32_t colorGamut = 0;
    int32_t value = 0;
    std::string refusal;
};

QVVideoServiceRequest QVVideoServiceParseMessage(uint8_t type, std::span<const uint8_t> payload);
