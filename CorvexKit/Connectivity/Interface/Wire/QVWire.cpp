#include "QVWire.h"

#include <CorvexKit/QVLogThrottle.h>
#include <CorvexFoundation/QVLog.h>
#include <CorvexFoundation/QVPack.h>

#include <Platform/Base/Bundle.h>
#include <Platform/Base/Clock.h>
#include <Platform/Base/UserDefaults.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <vector>

static_assert(std::endian::native == std::endian::little, "usbmux_packet fields are little-endian in memory");
static_assert(sizeof(usbmux_packet) == QVUSBPacketHeaderLength);
static_assert(offsetof(usbmux_packet, length) == 0 && offsetof(usbmux_packet, protocol) == 4 &&
              offsetof(usbmux_packet, message) == 8 && offsetof(usbmux_packet, tag) == 12);

const char QVUSBMessageTypeKey[] = "MessageType";
const char QVUSBDeviceIDKey[] = "DeviceID";
const char QVUSBDevicePropertiesKey[] = "Properties";
const char QVWireServerPathKey[] = "QVWireServerPath";

namespace {

constexpr double connectTimeout = 5.0;
constexpr char portNumberKey[] = "PortNumber";

// Lines the daemon's replies can cause, shared by every wire; never destroyed, so a thread still
// receiving while the process exits may use it.
QVLogThrottle& replyLog() {
    static auto* throttle = new QVLogThrottle();
    return *throttle;
}

std::mutex& serverPathLock() {
    static auto* lock = new std::mutex();
    return *lock;
}

std::optional<std::string>& serverPathSetting() {
    static auto* path = new std::optional<std::string>();
    return *path;
}

// Longest real-time wait between looks at the clock, the cancel flag and the socket.
constexpr int receiveSliceMilliseconds = 50;


QVError closedError() {
    return QVSocket::errorWithCodeMessage(QVSocketStreamDownError, "stream is down");
}

// The payload of a reply as the dictionary it must be.
std::optional<Platform::Plist::Dictionary> replyDictionary(std::span<const uint8_t> payload) {
    std::string parseError;
    auto value = Platform::Plist::read(payload, &parseError);
    if (!value) {
        replyLog().logError("propertyListWithData err:%@", parseError);
        return std::nullopt;
    }
    if (!value->isDictionary()) {
        replyLog().logError("payload not of type NSDictionary");
        return std::nullopt;
    }
    return std::move(*value->dictionary());
}

}  // namespace

extern "C" {

usbmux_packet* usbmux_packet_alloc(size_t payloadSize) {
    if (payloadSize > UINT32_MAX - QVUSBPacketHeaderLength) {
        QVLogAssertText(false, "payloadSize <= UINT32_MAX", "");
        return nullptr;
    }
    auto* packet = static_cast<usbmux_packet*>(std::calloc(1, QVUSBPacketHeaderLength + payloadSize));
    if (packet) packet->length = static_cast<uint32_t>(payloadSize + QVUSBPacketHeaderLength);
    return packet;
}

usbmux_packet* usbmux_packet_create(uint32_t protocol, uint32_t message, uint32_t tag, const void* payload,
                                    size_t payloadSize) {
    usbmux_packet* packet = usbmux_packet_alloc(payloadSize);
    if (!packet) return nullptr;
    packet->protocol = protocol;
    packet->message = message;
    packet->tag = tag;
    usbmux_packet_set_payload(packet, payload, payloadSize);
    return packet;
}

void* usbmux_packet_payload(usbmux_packet* packet) {
    return reinterpret_cast<uint8_t*>(packet) + QVUSBPacketHeaderLength;
}

bool usbmux_packet_set_payload(usbmux_packet* packet, const void* bytes, size_t size) {
    if (packet->length < QVUSBPacketHeaderLength || size > packet->length - QVUSBPacketHeaderLength) return false;
    if (size > 0) std::memcpy(usbmux_packet_payload(packet), bytes, size);
    return true;
}

void usbmux_packet_free(usbmux_packet* packet) {
    std::free(packet);
}

}  // extern "C"

const char* QVMagicWirePath() {
    static const std::string path = [] {
        // The XML reader decodes the stored Base64 text as a data value.
        const auto decoded = Platform::Plist::readXML("<plist version=\"1.0\"><data>L3Zhci9ydW4vdXNibXV4ZA==</data></plist>");
        const Platform::Plist::Data* bytes = decoded ? decoded->data() : nullptr;
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }();
    return path.c_str();
}

void QVWireSetServerPath(std::optional<std::string> path) {
    std::lock_guard guard(serverPathLock());
    serverPathSetting() = std::move(path);
}

std::string QVWireServerPath() {
    {
        std::lock_guard guard(serverPathLock());
        if (serverPathSetting()) return *serverPathSetting();
    }
    if (auto stored = Platform::UserDefaults::standard().stringForKey(QVWireServerPathKey); stored && !stored->empty())
        return *stored;
    return QVMagicWirePath();
}

std::shared_ptr<QVSocket> QVWireServerSocket() {
    const std::string pipePath = QVWireServerPath();
    if (pipePath.empty()) {
        QVLogAssertText(false, "pipePath", "pipePath is nil");
        return nullptr;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (pipePath.size() >= sizeof(address.sun_path)) {
        replyLog().logError("connect() failed err:%@", std::string("path too long"));
        return nullptr;
    }
    std::memcpy(address.sun_path, pipePath.data(), pipePath.size());
    auto socket = QVSocket::streamSocketWithDomain(AF_UNIX);
    if (!socket) return nullptr;
    socket->setName("wire-pipe");
    QVError error;
    if (!socket->connectToSockaddrTimeoutError(reinterpret_cast<const sockaddr*>(&address), sizeof(address),
                                               connectTimeout, &error)) {
        // Repeats on every poll while no daemon runs, which is the usual case without a USB device.
        replyLog().logInfo("connect() failed err:%@", error);
        socket->close();
        return nullptr;
    }
    return socket;
}

uint16_t QVWirePortNumberForPort(uint16_t port) {
    return static_cast<uint16_t>((port << 8) | (port >> 8));
}

QVWire::QVWire() : socket_(QVWireServerSocket()) {}

QVWire::QVWire(std::shared_ptr<QVSocket> socket) : socket_(std::move(socket)) {}

QVWire::~QVWire() {
    close();
}

void QVWire::close() {
    if (socket_) socket_->close();
}

Platform::Plist::Dictionary QVWire::commandDictionaryWithActionArguments(std::string_view action,
                                                                          const Platform::Plist::Dictionary* arguments) {
    const Platform::Bundle& bundle = Platform::Bundle::main();
    const Platform::Plist::Value* name = bundle.objectForInfoDictionaryKey("CFBundleName");
    const Platform::Plist::Value* version = bundle.objectForInfoDictionaryKey("CFBundleVersion");
    Platform::Plist::Dictionary command;
    command[QVUSBMessageTypeKey] = std::string(action);
    command["ProgName"] = name && name->isString() ? *name->string() : std::string("QVWire");
    command["ClientVersionString"] =
        !version ? std::string("1") : version->isString() ? *version->string() : version->description();
    if (arguments) {
        for (const auto& [key, value] : *arguments) command[key] = value;
    }
    return command;
}

Platform::Plist::Dictionary QVWire::connectArgumentsWithDeviceIDPort(int64_t deviceID, uint16_t port) {
    return {{QVUSBDeviceIDKey, deviceID}, {portNumberKey, QVWirePortNumberForPort(port)}};
}

bool QVWire::sendCommandDictionary(const Platform::Plist::Dictionary& command) {
    std::string error;
    const auto xml = Platform::Plist::writeXML(Platform::Plist::Value(command), &error);
    if (!xml) {
        QVLogError("Failed to encode message into plist, error: %@", error);
        return false;
    }
    return sendPacketOfTypeOverProtocolPayload(QVUSBMessageTypePlist, QVUSBProtocolPlist, *xml);
}

bool QVWire::sendPacketOfTypeOverProtocolPayload(uint32_t type, uint32_t protocol, const std::string& payload) {
    usbmux_packet* packet = usbmux_packet_create(protocol, type, 0, payload.data(), payload.size());
    if (!packet) return false;
    const uint64_t length = packet->length;
    const auto* bytes = reinterpret_cast<const uint8_t*>(packet);
    QVError error = QVSocket::errorWithCodeMessage(QVSocketInvalidDescriptorError, "invalid descriptor");
    uint64_t sent = 0;
    // A short write would leave the daemon reading half a packet: the rest follows, or it fails.
    while (socket_ && sent < length) {
        const int64_t count = socket_->sendLengthError(bytes + sent, length - sent, &error);
        if (count <= 0) break;
        sent += static_cast<uint64_t>(count);
    }
    usbmux_packet_free(packet);
    if (sent == length) return true;
    replyLog().logError("Send data packet failed with err: %@", error);
    return false;
}

uint64_t QVWire::receiveBefore(uint8_t* bytes, uint64_t length, const Deadline& deadline,
                               const std::function<bool()>& cancelled, QVError* error) {
    const auto clock = Platform::Clock::shared();
    uint64_t filled = 0;
    while (filled < length) {
        if (cancelled && cancelled()) {
            *error = QVSocket::errorWithCodeMessage(QVSocketTimeoutError, "cancelled");
            break;
        }
        const int descriptor = socket_->descriptor();
        if (descriptor < 0) {
            *error = closedError();
            break;
        }
        pollfd entry{descriptor, POLLIN, 0};
        const int ready = ::poll(&entry, 1, receiveSliceMilliseconds);
        if (ready < 0 && errno != EINTR) {
            *error = QVSocket::errorFromErrno();
            break;
        }
        if (ready > 0) {
            const int64_t got = socket_->recvLengthFlagsError(bytes + filled, length - filled, MSG_DONTWAIT, error);
            if (got > 0) {
                filled += static_cast<uint64_t>(got);
                continue;
            }
            if (got == 0) {
                *error = closedError();
                break;
            }
            if (error->code != EAGAIN && error->code != EWOULDBLOCK && error->code != EINTR) break;
        }
        if (deadline && clock->now() >= *deadline) {
            *error = QVSocket::errorWithCodeMessage(QVSocketTimeoutError, "timeout");
            break;
        }
    }
    return filled;
}

std::optional<Platform::Plist::Dictionary> QVWire::receiveResponseDictionaryWithTimeout(
    double seconds, const std::function<bool()>& cancelled) {
    if (!socket_ || socket_->descriptor() < 0) return std::nullopt;
    const Deadline deadline = Platform::Clock::shared()->deadlineAfter(Platform::secondsDuration(seconds));

    uint8_t header[QVUSBPacketHeaderLength];
    QVError error = closedError();
    const uint64_t headerFilled = receiveBefore(header, sizeof(header), deadline, cancelled, &error);
    if (headerFilled != sizeof(header)) {
        // Nothing in time (or cancelled) is no fault; a header begun and not finished is.
        if (headerFilled == 0 && error.code == QVSocketTimeoutError) return std::nullopt;
        replyLog().logError("header recv err: %@", error);
        if (headerFilled > 0) socket_->shutdown();
        return std::nullopt;
    }
    uint32_t length = 0, protocol = 0, message = 0, tag = 0;
    QVUnpacki32(QVUnpacki32(QVUnpacki32(QVUnpacki32(header, &length), &protocol), &message), &tag);
    if (length < QVUSBPacketHeaderLength || length > maxReplyLength) {
        // Where the next reply starts is unknown now: nothing more is read from this stream.
        replyLog().logError("packet->length is %u", length);
        socket_->shutdown();
        return std::nullopt;
    }
    const uint32_t payloadLength = length - QVUSBPacketHeaderLength;
    std::vector<uint8_t> payload(payloadLength);
    error = closedError();
    if (receiveBefore(payload.data(), payload.size(), deadline, cancelled, &error) != payload.size()) {
        replyLog().logError("payload recv err: %@", error);
        socket_->shutdown();
        return std::nullopt;
    }
    // A refused protocol or type was still read whole, so the stream stays in step.
    if (protocol != QVUSBProtocolPlist) {
        replyLog().logError("packet->protocol is %d", static_cast<int>(protocol));
        return std::nullopt;
    }
    if (message != QVUSBMessageTypePlist) {
        replyLog().logError("packet->type is %d not plistPayload", static_cast<int>(message));
        return std::nullopt;
    }
    return replyDictionary(payload);
}
