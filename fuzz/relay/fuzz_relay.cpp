// What the relay passes on. input[0] bit 0 clear: the hello exchange in the client role against
// what the relay sends, up to its end of the stream: the rest of the input, behind a genuine
// "hello" when bit 1 is set (its number from the next two bytes) and before a genuine "ok" when
// bit 2 is set. Bit 0 set: datagrams waiting on the datagram lane when it starts (parts split at the
// marker line), read away while they are probes; bits 1-2 give how many genuine probes come
// first.
//
// Invariants: the exchange succeeds only on a "hello" with a number from 0 to 9999 followed by
// an "ok", and then sent exactly one "hello-back" with that number plus one; a genuine exchange
// on a new connection still succeeds afterwards. Probes are read away up to the first datagram
// that is none, which is left in place byte for byte.
#include "QVFuzzMessages.h"
#include "QVFuzzSupport.h"

#include <CorvexFoundation/QVCompress.h>
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVTesselInterface.h>
#include <CorvexKit/QVTesselSession.h>
#include <CorvexKit/QVWriteData.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Platform::Plist::Dictionary;
using Platform::Plist::Value;
using Bytes = std::vector<uint8_t>;

// A bootstrap message (channel 0, type 0) with the dictionary, as the relay passes it on.
Bytes relayMessage(const Dictionary& dictionary) {
    auto message = QVWriteData::writeDataWithPropertyList(Value(dictionary));
    if (!message) std::abort();
    message->makeMessageForChannelType(0, 0);
    return Bytes(message->bytes(), message->bytes() + message->length());
}

void sendAll(int fd, const uint8_t* bytes, size_t length) {
    while (length > 0) {
        const ssize_t sent = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent <= 0) std::abort();
        bytes += sent;
        length -= size_t(sent);
    }
}

// Runs the client's exchange against the relay's bytes; the messages the client sent back.
bool clientExchange(const uint8_t* relay, size_t length, std::vector<std::shared_ptr<QVReadData>>* sent) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    sendAll(fds[1], relay, length);
    ::shutdown(fds[1], SHUT_WR);
    auto socket = QVFuzzAdoptSocket(fds[0], SOCK_STREAM);
    const bool done = QVTesselInterface::helloExchange(socket, QVPeerRoleClient, [] { return false; }) != nullptr;
    socket->close();
    auto relaySide = QVFuzzAdoptSocket(fds[1], SOCK_STREAM);
    while (auto message = relaySide->recvMessageWithErrorTimeout(nullptr, 0)) sent->push_back(message);
    relaySide->close();
    return done;
}

void helloExchange(uint8_t flags, const uint8_t* input, size_t inputSize) {
    Bytes stream;
    if ((flags & 2) && inputSize >= 2) {
        const int64_t number = (int64_t(input[0]) | int64_t(input[1]) << 8) % (QVTesselInterface::maxNonce + 1);
        stream = relayMessage({{QVTesselCommandKey, Value(QVTesselHelloCommand)}, {QVTesselNonceKey, Value(number)}});
        input += 2, inputSize -= 2;
    }
    stream.insert(stream.end(), input, input + inputSize);
    if (flags & 4) {
        static const Bytes ok = relayMessage({{QVTesselCommandKey, Value(QVTesselOkCommand)}});
        stream.insert(stream.end(), ok.begin(), ok.end());
    }
    const uint8_t* data = stream.data();
    const size_t size = stream.size();
    std::vector<std::shared_ptr<QVReadData>> sent;
    const bool done = clientExchange(data, size, &sent);
    if (done) {
        // The hello the client answered: the first message of the input.
        auto first = QVReadData::readDataWithBytesLength(data, size);
        if (!first->parseMessage()) std::abort();
        const auto hello = QVTesselInterface::relayDictionary(*first);
        if (!hello || !hello->count(QVTesselNonceKey)) std::abort();
        const auto nonce = hello->at(QVTesselNonceKey).int64Value();
        if (!nonce || *nonce < 0 || *nonce > QVTesselInterface::maxNonce) std::abort();
        if (sent.size() != 1) std::abort();
        const auto back = QVTesselInterface::relayDictionary(*sent[0]);
        if (!back || back->at(QVTesselCommandKey) != Value(QVTesselHelloBackCommand) ||
            back->at(QVTesselNonceKey) != Value(*nonce + 1))
            std::abort();
    } else if (sent.size() > 1) {
        std::abort();
    }
    // The next genuine exchange is still handled.
    static const Bytes genuine = [] {
        Bytes bytes = relayMessage({{QVTesselCommandKey, Value(QVTesselHelloCommand)}, {QVTesselNonceKey, Value(int64_t(41))}});
        const Bytes ok = relayMessage({{QVTesselCommandKey, Value(QVTesselOkCommand)}});
        bytes.insert(bytes.end(), ok.begin(), ok.end());
        return bytes;
    }();
    sent.clear();
    if (!clientExchange(genuine.data(), genuine.size(), &sent) || sent.size() != 1) std::abort();
}

Bytes genuineProbe(int64_t number) {
    const auto plist = Platform::Plist::writeBinary(Value(Dictionary{{QVTesselProbeNumberKey, Value(number)}}));
    const Bytes compressed = QVCompress(*plist);
    Bytes probe = {0x01, 0x00, 0xFF, 0xFF};
    probe.insert(probe.end(), compressed.begin(), compressed.end());
    return probe;
}

void waitingProbes(uint8_t flags, const uint8_t* data, size_t size) {
    std::vector<Bytes> datagrams;
    for (int i = 0; i < (flags >> 1 & 3); ++i) datagrams.push_back(genuineProbe(1000 + i));
    for (auto part : QVFuzzParts(data, size, 8)) {
        if (part.empty()) continue;  // an empty datagram is no input of ours
        datagrams.emplace_back(part.begin(), part.end());
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    int buffer = 1 << 20;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    // A datagram the socket pair cannot queue now is left out (its queue is short).
    for (size_t i = 0; i < datagrams.size(); ++i) {
        const auto& datagram = datagrams[i];
        if (::send(fds[1], datagram.data(), datagram.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != ssize_t(datagram.size())) {
            datagrams.resize(i);
            break;
        }
    }
    size_t probes = 0;
    while (probes < datagrams.size() && QVTesselSession::isProbeDatagram(datagrams[probes].data(), datagrams[probes].size()))
        ++probes;
    auto socket = QVFuzzAdoptSocket(fds[0], SOCK_DGRAM);
    if (QVTesselSession::discardWaitingProbes(*socket) != probes) std::abort();
    if (probes < datagrams.size()) {
        Bytes next(datagrams[probes].size() + 1);
        const ssize_t got = ::recv(fds[0], next.data(), next.size(), MSG_DONTWAIT);
        if (got != ssize_t(datagrams[probes].size()) || std::memcmp(next.data(), datagrams[probes].data(), size_t(got)) != 0)
            std::abort();
    }
    socket->close();
    ::close(fds[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    if (data[0] & 1) waitingProbes(data[0], data + 1, size - 1);
    else helloExchange(data[0], data + 1, size - 1);
    return 0;
}
