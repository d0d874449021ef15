// What the USB multiplexing daemon sends on one connection: envelopes and their property-list
// replies and events, back to back, read by a wire until it refuses or the stream ends.
//
// Invariants: every dictionary taken came from an envelope of protocol 1 and type 8 whose
// length covers the header and stays within the reply cap; the wire never takes more replies
// than whole envelopes fit in the input; a refusal with a sane length leaves the stream in step,
// so a genuine "Result" behind the input is still read.
#include "QVFuzzMessages.h"

#include <CorvexKit/QVWire.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> resultPacket() {
    const Platform::Plist::Dictionary result{{QVUSBMessageTypeKey, "Result"}, {"Number", int64_t(0)}};
    const auto xml = Platform::Plist::writeXML(Platform::Plist::Value(result));
    std::vector<uint8_t> packet(16);
    const uint32_t fields[] = {uint32_t(16 + xml->size()), QVUSBProtocolPlist, QVUSBMessageTypePlist, 0};
    for (int i = 0; i < 16; ++i) packet[size_t(i)] = uint8_t(fields[i / 4] >> (8 * (i % 4)));
    packet.insert(packet.end(), xml->begin(), xml->end());
    return packet;
}

bool writeAll(int fd, const uint8_t* bytes, size_t length) {
    while (length > 0) {
        const ssize_t sent = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes += sent;
        length -= size_t(sent);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Bounded so that the input and the genuine reply fit in the socket pair's buffer.
    if (size > 65536) return 0;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();

    // The walk a sound reader takes: where each whole envelope ends, and whether it is in step.
    size_t offset = 0, whole = 0;
    bool inStep = true;
    while (offset + 16 <= size) {
        const uint32_t length = uint32_t(data[offset]) | uint32_t(data[offset + 1]) << 8 |
                                uint32_t(data[offset + 2]) << 16 | uint32_t(data[offset + 3]) << 24;
        if (length < 16 || length > QVWire::maxReplyLength || offset + length > size) {
            inStep = false;
            break;
        }
        offset += length;
        ++whole;
    }
    inStep = inStep && offset == size;
    static const auto genuine = resultPacket();
    if (!writeAll(fds[1], data, size) || !writeAll(fds[1], genuine.data(), genuine.size())) std::abort();
    ::shutdown(fds[1], SHUT_WR);

    QVWire wire(QVFuzzAdoptSocket(fds[0], SOCK_STREAM));
    size_t taken = 0;
    bool genuineSeen = false;
    // Each receive takes one envelope; one more than the input holds reaches the genuine reply.
    for (size_t i = 0; i <= whole + 1; ++i) {
        const auto reply = wire.receiveResponseDictionaryWithTimeout(0);
        if (!reply) continue;
        ++taken;
        const auto type = reply->find(QVUSBMessageTypeKey);
        const auto number = reply->find("Number");
        if (i == whole && type != reply->end() && type->second == Platform::Plist::Value("Result") &&
            number != reply->end() && number->second.int64Value() == 0 && reply->size() == 2)
            genuineSeen = true;
    }
    if (taken > whole + 1) std::abort();
    // Input made only of whole envelopes: the genuine reply behind it is read.
    if (inStep && !genuineSeen) std::abort();
    wire.close();
    ::close(fds[1]);
    return 0;
}
