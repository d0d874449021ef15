#pragma once
// A relay server on the loopback address for tests: four ports (stream and datagram, for the
// server and the client role). It pairs the latest server-role connection with the latest
// client-role connection and forwards the stream bytes between them; bytes from a connection
// without a partner are read and dropped. Datagrams are forwarded to the address the other
// role's datagram port last heard from (dropped while unknown), the relay probes included.
// Test hooks: extra copies of each forwarded probe, and datagrams holding a marker dropped on
// the way.
//
// One thread ("QVFakeRelay") serves everything from start to the destructor; hooks and
// counters may be used from any thread.
#include <CorvexKit/QVTesselCom.h>
#include <CorvexKit/QVTesselSession.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QVFakeRelay {
public:
    enum Side { server = 0, client = 1 };

    QVFakeRelay() {
        for (int side : {server, client}) {
            listeners_[side] = bound(SOCK_STREAM, &streamPorts_[side]);
            ::listen(listeners_[side], 8);
            dgrams_[side] = bound(SOCK_DGRAM, &dgramPorts_[side]);
        }
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { run(); });
    }
    ~QVFakeRelay() {
        stopping_.store(true);
        const uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        thread_.join();
        for (int side : {server, client}) {
            ::close(listeners_[side]);
            ::close(dgrams_[side]);
            if (streams_[side] >= 0) ::close(streams_[side]);
        }
        ::close(wake_);
    }
    QVFakeRelay(const QVFakeRelay&) = delete;
    QVFakeRelay& operator=(const QVFakeRelay&) = delete;

    uint16_t streamPort(Side side) const { return streamPorts_[side]; }
    uint16_t dgramPort(Side side) const { return dgramPorts_[side]; }
    // An endpoint naming this relay.
    std::shared_ptr<QVTesselCom> tesselCom() const {
        return std::make_shared<QVTesselCom>("127.0.0.1", streamPorts_[server], streamPorts_[client],
                                             dgramPorts_[server], dgramPorts_[client]);
    }

    // Each probe forwarded goes out this many extra times.
    void setProbeCopies(int copies) { probeCopies_.store(copies); }
    // Datagrams towards the side that hold these bytes are dropped (empty: none).
    void dropDatagramsContaining(Side side, std::string marker) {
        std::lock_guard guard(markerLock_);
        dropMarker_[side] = std::move(marker);
    }
    int datagramsDroppedTo(Side side) const { return droppedTo_[side].load(); }

    int connectionsAccepted(Side side) const { return accepted_[side].load(); }
    int probesForwardedTo(Side side) const { return probesTo_[side].load(); }
    int datagramsForwardedTo(Side side) const { return datagramsTo_[side].load(); }

private:
    static int bound(int type, uint16_t* port) {
        const int descriptor = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
        *port = ntohs(address.sin_port);
        return descriptor;
    }
    static Side other(int side) { return side == server ? client : server; }

    bool holdsDropMarker(int side, const uint8_t* bytes, size_t length) {
        std::lock_guard guard(markerLock_);
        const std::string& marker = dropMarker_[side];
        return !marker.empty() &&
               std::search(bytes, bytes + length, marker.begin(), marker.end()) != bytes + length;
    }

    void closeStream(int side) {
        if (streams_[side] >= 0) ::close(streams_[side]);
        streams_[side] = -1;
    }

    void run() {
        pthread_setname_np(pthread_self(), "QVFakeRelay");
        std::vector<uint8_t> buffer(1 << 16);
        while (!stopping_.load()) {
            // 0 wake, 1-2 listeners, 3-4 datagram ports, 5-6 streams.
            std::array<pollfd, 7> entries{};
            entries[0] = {wake_, POLLIN, 0};
            for (int side : {server, client}) {
                entries[1 + side] = {listeners_[side], POLLIN, 0};
                entries[3 + side] = {dgrams_[side], POLLIN, 0};
                entries[5 + side] = {streams_[side], POLLIN, 0};
            }
            if (::poll(entries.data(), entries.size(), 1000) <= 0) continue;
            for (int side : {server, client}) {
                if (entries[1 + side].revents & POLLIN) {
                    const int accepted = ::accept4(listeners_[side], nullptr, nullptr, SOCK_CLOEXEC);
                    if (accepted >= 0) {
                        // The latest connection of a role replaces the earlier one.
                        closeStream(side);
                        streams_[side] = accepted;
                        accepted_[side].fetch_add(1);
                    }
                }
                if (entries[3 + side].revents & POLLIN) forwardDatagram(side, buffer);
                if (streams_[side] >= 0 && (entries[5 + side].revents & (POLLIN | POLLHUP | POLLERR)))
                    forwardStream(side, buffer);
            }
        }
    }

    void forwardStream(int side, std::vector<uint8_t>& buffer) {
        const ssize_t length = ::recv(streams_[side], buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (length == 0 || (length < 0 && errno != EAGAIN && errno != EINTR)) {
            // One end left: the pairing ends.
            closeStream(side);
            closeStream(other(side));
            return;
        }
        if (length < 0) return;
        const int to = streams_[other(side)];
        if (to < 0) return;  // nobody to forward to
        size_t sent = 0;
        while (sent < size_t(length)) {
            const ssize_t n = ::send(to, buffer.data() + sent, size_t(length) - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                closeStream(other(side));
                return;
            }
            sent += size_t(n);
        }
    }

    void forwardDatagram(int side, std::vector<uint8_t>& buffer) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t length = ::recvfrom(dgrams_[side], buffer.data(), buffer.size(), MSG_DONTWAIT,
                                          reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (length < 0) return;
        heard_[side] = from;
        heardAny_[side] = true;
        const Side to = other(side);
        if (!heardAny_[to]) return;
        const bool probe = QVTesselSession::isProbeDatagram(buffer.data(), uint64_t(length));
        if (!probe && holdsDropMarker(to, buffer.data(), size_t(length))) {
            droppedTo_[to].fetch_add(1);
            return;
        }
        const int copies = probe ? 1 + probeCopies_.load() : 1;
        for (int i = 0; i < copies; ++i)
            ::sendto(dgrams_[to], buffer.data(), size_t(length), 0, reinterpret_cast<const sockaddr*>(&heard_[to]),
                     sizeof heard_[to]);
        (probe ? probesTo_ : datagramsTo_)[to].fetch_add(1);
    }

    std::array<int, 2> listeners_{-1, -1};
    std::array<int, 2> dgrams_{-1, -1};
    std::array<int, 2> streams_{-1, -1};
    std::array<uint16_t, 2> streamPorts_{};
    std::array<uint16_t, 2> dgramPorts_{};
    std::array<sockaddr_in, 2> heard_{};
    std::array<bool, 2> heardAny_{false, false};
    std::array<std::atomic<int>, 2> accepted_{};
    std::array<std::atomic<int>, 2> probesTo_{};
    std::array<std::atomic<int>, 2> datagramsTo_{};
    std::array<std::atomic<int>, 2> droppedTo_{};
    std::mutex markerLock_;
    std::array<std::string, 2> dropMarker_;
    std::atomic<int> probeCopies_{0};
    std::atomic<bool> stopping_{false};
    int wake_ = -1;
    std::thread thread_;
};
