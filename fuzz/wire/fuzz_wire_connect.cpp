// The daemon's answer to "Connect": input[0] picks the cancel point (0: none), the rest is what
// the daemon sends after the command, up to its end of the stream. The command goes to a
// listening socket of this process standing in for the daemon.
//
// Invariants: the wire becomes a device stream only when the first envelope is a property-list
// "Result" with "Number" 0, and then carries the bytes behind that reply untouched; a refusal
// has code 2 only for a reply that is no such "Result"; nothing waits past the end of the input.
#include "QVFuzzSupport.h"

#include <CorvexKit/QVSession.h>
#include <CorvexKit/QVWire.h>
#include <CorvexKit/QVWireServerSession.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The stand-in daemon's listening socket, made once.
int listener() {
    static const int fd = [] {
        const auto path = QVFuzzScratch::folder() / "usbmuxd";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string text = path.string();
        if (text.size() >= sizeof address.sun_path) std::abort();
        std::memcpy(address.sun_path, text.data(), text.size());
        const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(socket, 4) != 0)
            std::abort();
        QVWireSetServerPath(text);
        return socket;
    }();
    return fd;
}

uint32_t field(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// What a sound reader makes of the first envelope: whether it is an accepted "Result" 0, and
// where it ends.
bool acceptedReply(const uint8_t* data, size_t size, size_t* end) {
    if (size < 16) return false;
    const uint32_t length = field(data);
    if (length < 16 || length > QVWire::maxReplyLength || length > size) return false;
    if (field(data + 4) != QVUSBProtocolPlist || field(data + 8) != QVUSBMessageTypePlist) return false;
    const auto value = Platform::Plist::read(std::span<const uint8_t>(data + 16, length - 16));
    if (!value || !value->isDictionary()) return false;
    const auto& reply = *value->dictionary();
    const auto type = reply.find(QVUSBMessageTypeKey);
    const auto number = reply.find("Number");
    *end = length;
    return type != reply.end() && type->second == Platform::Plist::Value("Result") && number != reply.end() &&
           number->second.int64Value() == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const int daemon = listener();
    const bool cancelAtOnce = data[0] & 1;
    ++data, --size;
    int accepted = -1;
    QVError error;
    // The daemon's side is written as soon as the wire exists: the whole input, then its end.
    auto socket = QVWireServerSession::wireConnectedToDeviceIDPortError(
        7, 44556, &error, [&] { return cancelAtOnce; },
        [&](const std::shared_ptr<QVSocket>&) {
            accepted = ::accept4(daemon, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted < 0) std::abort();
            int buffer = 1 << 20;
            ::setsockopt(accepted, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
            size_t sent = 0;
            while (sent < size) {
                const ssize_t n = ::send(accepted, data + sent, size - sent, MSG_NOSIGNAL);
                if (n <= 0) std::abort();
                sent += size_t(n);
            }
            ::shutdown(accepted, SHUT_WR);
        });
    if (accepted < 0) std::abort();
    size_t end = 0;
    const bool sound = acceptedReply(data, size, &end);
    if (socket) {
        if (!sound || cancelAtOnce) std::abort();
        // The rest of the input is the device's stream, untouched.
        std::vector<uint8_t> rest(size - end + 1);
        size_t got = 0;
        for (;;) {
            const ssize_t n = ::recv(socket->descriptor(), rest.data() + got, rest.size() - got, 0);
            if (n <= 0) break;
            got += size_t(n);
        }
        if (got != size - end || std::memcmp(rest.data(), data + end, got) != 0) std::abort();
    } else {
        if (sound && !cancelAtOnce) std::abort();
        if (error.code == 2 && error.domain == QVSessionErrorDomain && size >= 16 && field(data + 4) == 1 &&
            field(data + 8) == 8) {
            // Refused as no "Result" 0: the first envelope must indeed be a dictionary that is not one.
            if (sound) std::abort();
        }
    }
    ::close(accepted);
    return 0;
}
