#pragma once
// One connection to the USB multiplexing daemon: commands and replies as property lists behind
// a 16-byte envelope (length with the header included, protocol 1, message type 8, tag 0; every
// field unsigned 32-bit little-endian). After a successful "Connect" the same socket is a byte
// stream to a TCP port of the device and is no longer used for commands.
//
// Owned through std::shared_ptr by the one who opened it (a device browser, a USB session). One
// thread sends and receives; close() and socket()->shutdown() may come from any thread to wake
// it. Replies come from a process outside this system and are untrusted: lengths below the
// header or above maxReplyLength, unexpected protocols or types and payloads that are not a
// dictionary are refused; every line a reply can cause is throttled.
//
// The daemon's socket path (QVWireServerPath) is, first match wins: the process-wide path set
// with QVWireSetServerPath, the user defaults string under QVWireServerPathKey, the system's
// path QVMagicWirePath.
#include <CorvexKit/QVSocket.h>

#include <Platform/Base/Clock.h>
#include <Platform/PropertyList/PlistValue.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

extern "C" {

// The envelope as it lies in memory, payload right behind it (16 bytes in). The daemon speaks
// little-endian; the fields are in host order, which is little-endian on every supported target.
struct usbmux_packet {
    uint32_t length;    // header included
    uint32_t protocol;  // 1: property list
    uint32_t message;   // 8: property-list message
    uint32_t tag;
};

// Zeroed header and payload room from malloc, length = payloadSize + 16; null when the length
// does not fit in 32 bits ("payloadSize <= UINT32_MAX" assertion failure logged) or memory is out.
usbmux_packet* usbmux_packet_alloc(size_t payloadSize);
// A filled packet (null as usbmux_packet_alloc).
usbmux_packet* usbmux_packet_create(uint32_t protocol, uint32_t message, uint32_t tag, const void* payload,
                                    size_t payloadSize);
// Address of the payload, 16 bytes in.
void* usbmux_packet_payload(usbmux_packet* packet);
// Copies size bytes into the payload; false (nothing copied) when they do not fit its room.
bool usbmux_packet_set_payload(usbmux_packet* packet, const void* bytes, size_t size);
void usbmux_packet_free(usbmux_packet* packet);

}  // extern "C"

inline constexpr uint32_t QVUSBPacketHeaderLength = 16;
inline constexpr uint32_t QVUSBProtocolPlist = 1;
inline constexpr uint32_t QVUSBMessageTypePlist = 8;

extern const char QVUSBMessageTypeKey[];       // "MessageType"
extern const char QVUSBDeviceIDKey[];          // "DeviceID"
extern const char QVUSBDevicePropertiesKey[];  // "Properties"
// User defaults key of the daemon's socket path (a string; empty or absent: not set).
extern const char QVWireServerPathKey[];  // "QVWireServerPath"

// The system's daemon path, "/var/run/usbmuxd", decoded once from its stored Base64 text.
const char* QVMagicWirePath();
// Sets the process-wide daemon path (nullopt: unset). Any thread; later connections use it.
void QVWireSetServerPath(std::optional<std::string> path);
// The path connections use now (see the header comment).
std::string QVWireServerPath();
// A local stream socket named "wire-pipe" connected to the daemon within 5.0 s; null (logged)
// when the daemon cannot be reached.
std::shared_ptr<QVSocket> QVWireServerSocket();
// "PortNumber" of a "Connect": the port in network byte order read as an unsigned 16-bit number
// (44556 → 3246, 200 → 51200), as the daemon expects.
uint16_t QVWirePortNumberForPort(uint16_t port);

class QVWire {
public:
    // Replies longer than this (header included) are refused; the daemon's replies and device
    // events are small dictionaries.
    static constexpr uint32_t maxReplyLength = 1u << 20;

    // Connects to the daemon; socket() is null when that fails.
    QVWire();
    // A wire over a socket already connected to a daemon (or to a stand-in for one).
    explicit QVWire(std::shared_ptr<QVSocket> socket);
    ~QVWire();
    QVWire(const QVWire&) = delete;
    QVWire& operator=(const QVWire&) = delete;

    std::shared_ptr<QVSocket> socket() const { return socket_; }
    void close();

    // "MessageType" = action, "ProgName", "ClientVersionString", then the arguments.
    static Platform::Plist::Dictionary commandDictionaryWithActionArguments(
        std::string_view action, const Platform::Plist::Dictionary* arguments = nullptr);
    // The arguments of a "Connect" to port on the device.
    static Platform::Plist::Dictionary connectArgumentsWithDeviceIDPort(int64_t deviceID, uint16_t port);
    // The dictionary as an XML property list in one packet of protocol 1, type 8. True when the
    // whole packet went out.
    bool sendCommandDictionary(const Platform::Plist::Dictionary& command);
    // The next reply or event, the whole of it within `seconds` on Platform::Clock::shared();
    // nullopt when nothing came in that time (no log), on a receive failure, on a refused reply
    // or when cancelled() became true. The socket is watched in short real-time slices, so a
    // shutdown() or a cancel is seen at once. A reply cut short by the deadline, or whose length
    // is outside the format, leaves the stream out of step: the socket is then shut down and
    // later receives fail.
    std::optional<Platform::Plist::Dictionary> receiveResponseDictionaryWithTimeout(
        double seconds, const std::function<bool()>& cancelled = {});

private:
    bool sendPacketOfTypeOverProtocolPayload(uint32_t type, uint32_t protocol, const std::string& payload);
    using Deadline = std::optional<Platform::Clock::TimePoint>;
    // Reads exactly length bytes before the deadline; the count read (short with *error when
    // the time ran out, the daemon closed, a receive failed or cancelled() became true).
    uint64_t receiveBefore(uint8_t* bytes, uint64_t length, const Deadline& deadline,
                           const std::function<bool()>& cancelled, QVError* error);

    std::shared_ptr<QVSocket> socket_;
};
