#pragma once
// Helpers shared by the transport tests: messages with recognisable payloads and datagrams.
#include <CorvexKit/QVDgramPacker.h>
#include <CorvexKit/QVWriteData.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace transport_test {

// Payload byte i is (seed + i) mod 251, so a cut or shifted payload is noticed.
inline std::vector<uint8_t> pattern(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>((seed + i) % 251);
    return bytes;
}

// An unwrapped write data holding the pattern.
inline std::shared_ptr<QVWriteData> payload(size_t length, uint8_t seed) {
    auto bytes = pattern(length, seed);
    return QVWriteData::writeDataWithBytesLength(bytes.data(), bytes.size());
}

// A wrapped message of totalLength bytes, header included.
inline std::shared_ptr<QVWriteData> message(size_t totalLength, uint8_t channel, uint8_t type, uint8_t seed,
                                            uint32_t ID = 0) {
    auto data = payload(totalLength - 4, seed);
    data->makeMessageForChannelType(channel, type);
    data->setID(ID);
    return data;
}

// Wire bytes: little-endian integers, doubles, a message (header and payload), a concatenation.
inline std::vector<uint8_t> le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
inline std::vector<uint8_t> le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
inline std::vector<uint8_t> f64(double v) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
}
inline std::vector<uint8_t> msg(uint8_t channel, uint8_t type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> m = {channel, type, uint8_t(payload.size()), uint8_t(payload.size() >> 8)};
    m.reserve(4 + payload.size());
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}
inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline std::vector<uint8_t> bytesOf(std::span<const uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

inline std::vector<uint8_t> bytesOf(const QVWriteData& data) {
    return std::vector<uint8_t>(data.bytes(), data.bytes() + data.length());
}

// Numbers the packet with the counter and returns its datagram bytes.
inline std::vector<uint8_t> datagram(QVDgramPacket& packet, std::atomic<int32_t>& counter) {
    packet.packet->makePacket(&counter);
    return bytesOf(*packet.packet);
}

// Everything the packer makes of these messages, the part-filled last packet included.
inline std::vector<QVDgramPacket> packAll(QVDgramPacker& packer, const std::vector<std::shared_ptr<QVWriteData>>& messages) {
    size_t next = 0;
    std::vector<QVDgramPacket> ready;
    packer.pack(messages.size(), [&](uint64_t* left) {
        auto m = messages[next++];
        *left = messages.size() - next;
        return m;
    }, ready);
    if (auto last = packer.flush()) ready.push_back(std::move(*last));
    return ready;
}

}  // namespace transport_test

#include <CorvexKit/QVSocket.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

namespace transport_test {

inline sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Two UDP sockets on 127.0.0.1 connected to each other.
inline std::pair<std::shared_ptr<QVSocket>, std::shared_ptr<QVSocket>> udpPair() {
    auto a = QVSocket::dgramSocketIPv4();
    auto b = QVSocket::dgramSocketIPv4();
    auto any = loopback(0);
    a->bindToSockaddrError(reinterpret_cast<sockaddr*>(&any), sizeof any);
    b->bindToSockaddrError(reinterpret_cast<sockaddr*>(&any), sizeof any);
    auto toB = loopback(b->localPort());
    auto toA = loopback(a->localPort());
    a->connectToSockaddrTimeoutError(reinterpret_cast<sockaddr*>(&toB), sizeof toB, 2.0);
    b->connectToSockaddrTimeoutError(reinterpret_cast<sockaddr*>(&toA), sizeof toA, 2.0);
    return {a, b};
}

// A TCP connection over 127.0.0.1: (accepted side, connecting side).
inline std::pair<std::shared_ptr<QVSocket>, std::shared_ptr<QVSocket>> tcpPair() {
    auto listener = QVSocket::streamSocketIPv4();
    listener->setCanReuseAddress(true);
    auto any = loopback(0);
    listener->bindToSockaddrError(reinterpret_cast<sockaddr*>(&any), sizeof any);
    listener->listenWithQueueCapacityError(1);
    auto client = QVSocket::streamSocketIPv4();
    auto to = loopback(listener->localPort());
    client->connectToSockaddrTimeoutError(reinterpret_cast<sockaddr*>(&to), sizeof to, 2.0);
    auto server = listener->acceptWithTimeoutError(2.0);
    return {server, client};
}

// A channel handler that keeps its receive thread busy until the test releases it, or until the
// bound passes (so that a thread waiting for it cannot hang the test).
struct BlockingHandler {
    explicit BlockingHandler(std::chrono::seconds bound = std::chrono::seconds(10)) : bound(bound) {}
    const std::chrono::seconds bound;
    std::mutex mutex;
    std::condition_variable wake;
    bool entered = false;
    bool released = false;
    void handle() {
        std::unique_lock<std::mutex> l(mutex);
        entered = true;
        wake.notify_all();
        wake.wait_for(l, bound, [this] { return released; });
        released = true;
    }
    bool isEntered() {
        std::lock_guard<std::mutex> l(mutex);
        return entered;
    }
    bool isReleased() {
        std::lock_guard<std::mutex> l(mutex);
        return released;
    }
    void release() {
        std::lock_guard<std::mutex> l(mutex);
        released = true;
        wake.notify_all();
    }
};

// Polls until done() or a generous real-time bound passes; the result of done().
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One datagram from a raw socket within the bound, or empty.
inline std::vector<uint8_t> receiveDatagram(QVSocket& socket, double seconds = 5.0) {
    std::vector<uint8_t> buffer(4096);
    if (!socket.selectReadWithTimeoutError(seconds)) return {};
    int64_t n = socket.recvLengthFlagsError(buffer.data(), buffer.size(), 0);
    buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buffer;
}

// Splits messages laid back to back: (channel, type, payload) each.
struct RawMessage {
    uint8_t channel;
    uint8_t type;
    std::vector<uint8_t> payload;
};
inline std::vector<RawMessage> splitMessages(const uint8_t* bytes, size_t length) {
    std::vector<RawMessage> out;
    size_t offset = 0;
    while (offset + 4 <= length) {
        size_t n = bytes[offset + 2] | (bytes[offset + 3] << 8);
        if (offset + 4 + n > length) break;
        out.push_back({bytes[offset], bytes[offset + 1], {bytes + offset + 4, bytes + offset + 4 + n}});
        offset += 4 + n;
    }
    return out;
}

}  // namespace transport_test
