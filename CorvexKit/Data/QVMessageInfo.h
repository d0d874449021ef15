#pragma once
// Wire framing shared by every lane: the message header (channel u8, type u8, payload length
// u16 little-endian, payload), the datagram packet header (u32 little-endian sequence number)
// and the channel numbers and peer roles. Plain values and pure functions: any thread.
#include <cstdint>
#include <string>

// Bytes of a message header: channel, type, u16 payload length.
inline constexpr int64_t QVMessageHeaderLength = 4;
// Bytes of a datagram packet header: u32 packet sequence number.
inline constexpr int64_t QVPacketHeaderLength = 4;
// Highest message type a channel is expected to use; informational only.
inline constexpr int64_t QVMessageTypeMaxValue = 15;

// Channel numbers. Channel 1 carries the segments of messages cut at a datagram packet end.
enum QVChannelNumber : uint8_t {
    QVChannelRoot = 0,
    QVChannelMessageSegment = 1,
    QVChannelAnalytics = 2,
    QVChannelRPC = 4,
    QVChannelEvent = 5,
    QVChannelVideo = 6,
    QVChannelPreferences = 7,
    QVChannelDataTransfer = 8,
    QVChannelState = 9,
    QVChannelConnectivity = 10,
    QVChannelL10n = 11,
    QVChannelIcon = 13,
    QVChannelNexel = 14,
    QVNumberOfChannels = 15,  // one more than the highest channel; not a channel
};

enum QVPeerRole : int64_t {
    QVPeerRoleUnspecified = 0,
    QVPeerRoleServer = 1,  // listens and sends the pulses
    QVPeerRoleClient = 2,  // connects and replies to the pulses
};

// Number of the datagram packet a buffer arrived in (0 on a stream) or was sent as, and the byte
// count its last send reported.
struct QVPacketInfo {
    uint32_t sequenceNumber = 0;
    uint16_t sentLength = 0;
};

// Parse result of one message header. payloadLength is what is present in the buffer; it is
// below payloadHeaderLength only for a message cut at the end of its buffer. payload and next
// point into the buffer that was parsed.
struct QVMessageInfo {
    uint8_t channel = 0;
    uint8_t type = 0;
    uint16_t payloadHeaderLength = 0;
    uint16_t payloadLength = 0;
    const uint8_t* payload = nullptr;
    uint64_t index = 0;
    const uint8_t* next = nullptr;
    uint64_t nextLength = 0;
};

// "QVChannelRoot" … "QVChannelNexel", "QVNumberOfChannels" for 15, "Unknonw:<n>" otherwise.
std::string QVNameForChannelNumber(uint8_t channel);
// "QVPeerRoleUnspecified", "QVPeerRoleServer", "QVPeerRoleClient", "QVPeerRole(<n>)" otherwise.
std::string QVStringFromPeerRole(int64_t role);
// Multi-line dump of every field, for logs.
std::string QVStringFromMessageInfo(const QVMessageInfo* info);
