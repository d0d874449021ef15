#pragma once
// A stand-in for the USB multiplexing daemon on a Unix socket of our choosing (point the Mac's
// side at it with QVWireSetServerPath). It speaks the daemon's envelope with its own packing
// code: "Listen" is answered with Result 0 and an "Attached" event for every attached device,
// later attaches and detaches are pushed to every listener; "Connect" to a device port is
// answered with Result 0 and the connection is then spliced to a loopback TCP port (the device
// port mapped per device, else the same number), or Result 1 when nothing listens there.
//
// Faults on demand: the next Listen or Connect answered with another Result number, the next
// reply replaced by raw bytes, raw bytes pushed to listeners, every Connect answered with the
// first bytes of its reply and then silence (a hung daemon). Every packet received is recorded
// byte for byte. One accept thread and one thread per connection; every member may be called
// from any thread. stop() (also the destructor) closes every connection and joins the threads.
#include <Platform/PropertyList/PlistValue.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

class QVFakeUsbMuxDaemon {
public:
    using Bytes = std::vector<uint8_t>;
    using Dictionary = Platform::Plist::Dictionary;

    struct Received {
        Bytes bytes;                           // the whole packet, header included
        std::optional<Dictionary> dictionary;  // the payload, when it is a dictionary
    };

    explicit QVFakeUsbMuxDaemon(std::filesystem::path socketPath) : path_(std::move(socketPath)) {}
    ~QVFakeUsbMuxDaemon() { stop(); }
    QVFakeUsbMuxDaemon(const QVFakeUsbMuxDaemon&) = delete;
    QVFakeUsbMuxDaemon& operator=(const QVFakeUsbMuxDaemon&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Listens on the path (replacing a stale socket file). False when it cannot.
    bool start() {
        std::lock_guard guard(lock_);
        if (listener_ >= 0) return true;
        sockaddr_un address{};
        const std::string text = path_.string();
        if (text.size() >= sizeof(address.sun_path)) return false;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, text.data(), text.size());
        ::unlink(text.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0 ||
            ::pipe2(wake_, O_CLOEXEC) != 0) {
            ::close(fd);
            return false;
        }
        listener_ = fd;
        acceptThread_ = std::thread([this, fd, wake = wake_[0]] { acceptLoop(fd, wake); });
        return true;
    }

    // Closes the listener and every connection (spliced ones included) and removes the socket
    // file; a later start() listens again. Attached devices and records are kept.
    void stop() {
        std::vector<std::shared_ptr<Connection>> connections;
        std::thread acceptThread;
        int wake[2];
        {
            std::lock_guard guard(lock_);
            if (listener_ < 0) return;
            char byte = 1;
            (void)!::write(wake_[1], &byte, 1);  // every poll in the daemon wakes and ends
            connections.swap(connections_);
            acceptThread = std::move(acceptThread_);
            wake[0] = wake_[0], wake[1] = wake_[1];
            ::close(listener_);
            listener_ = -1;
        }
        if (acceptThread.joinable()) acceptThread.join();
        for (auto& connection : connections) {
            if (connection->thread.joinable()) connection->thread.join();
        }
        ::close(wake[0]);
        ::close(wake[1]);
        ::unlink(path_.c_str());
    }

    // A device with its properties; devicePort → loopback port entries redirect Connects.
    // Listeners hear "Attached".
    void attachDevice(int64_t deviceID, Dictionary properties, std::map<uint16_t, uint16_t> portMap = {}) {
        const Bytes event = attachedEvent(deviceID, properties);
        std::vector<std::shared_ptr<Connection>> listeners;
        {
            std::lock_guard guard(lock_);
            devices_[deviceID] = Device{std::move(properties), std::move(portMap)};
            listeners = listenersLocked();
        }
        for (auto& listener : listeners) listener->send(event);
    }

    // Listeners hear "Detached"; the device's spliced connections are closed.
    void detachDevice(int64_t deviceID) {
        std::vector<std::shared_ptr<Connection>> listeners;
        std::vector<std::shared_ptr<Connection>> spliced;
        {
            std::lock_guard guard(lock_);
            devices_.erase(deviceID);
            listeners = listenersLocked();
            for (auto& connection : connections_) {
                if (connection->splicedDevice == deviceID) spliced.push_back(connection);
            }
        }
        for (auto& connection : spliced) connection->shutdownAll();
        const Bytes event = packet(Dictionary{{"MessageType", "Detached"}, {"DeviceID", deviceID}});
        for (auto& listener : listeners) listener->send(event);
    }

    // The next "Listen" / "Connect" is answered with this Result number (and not served).
    void answerNextListenWith(int64_t number) {
        std::lock_guard guard(lock_);
        nextListenNumber_ = number;
    }
    void answerNextConnectWith(int64_t number) {
        std::lock_guard guard(lock_);
        nextConnectNumber_ = number;
    }
    // The next reply to any command is these bytes instead; closeAfter then closes that connection.
    void replaceNextReplyWith(Bytes bytes, bool closeAfter = false) {
        std::lock_guard guard(lock_);
        nextReply_ = std::move(bytes);
        closeAfterNextReply_ = closeAfter;
    }
    // From now on every "Connect" gets only the first `bytes` bytes of a Result 0 reply, and then
    // nothing more on that connection, which stays open until the client closes it (nullopt:
    // whole replies again).
    void cutConnectRepliesAfter(std::optional<size_t> bytes) {
        std::lock_guard guard(lock_);
        connectReplyCut_ = bytes;
    }
    // Raw bytes to every listening connection.
    void sendToListeners(const Bytes& bytes) {
        std::vector<std::shared_ptr<Connection>> listeners;
        {
            std::lock_guard guard(lock_);
            listeners = listenersLocked();
        }
        for (auto& listener : listeners) listener->send(bytes);
    }

    std::vector<Received> receivedPackets() const {
        std::lock_guard guard(lock_);
        return received_;
    }
    size_t listenerCount() const {
        std::lock_guard guard(lock_);
        return listenersLocked().size();
    }
    // Connections whose client has not closed them (or stop() not yet ended).
    size_t openConnectionCount() const {
        std::lock_guard guard(lock_);
        return static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(),
                                                 [](const auto& c) { return !c->finished.load(); }));
    }
    size_t splicedCount() const {
        std::lock_guard guard(lock_);
        return static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(),
                                                 [](const auto& c) { return c->splicedDevice.has_value(); }));
    }

    // An envelope with any field values (faults included) around payload.
    static Bytes envelope(uint32_t length, uint32_t protocol, uint32_t type, uint32_t tag, const Bytes& payload) {
        Bytes out;
        for (uint32_t field : {length, protocol, type, tag}) {
            for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(field >> shift));
        }
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    }
    // A well-formed packet: protocol 1, type 8, tag 0, the dictionary as XML.
    static Bytes packet(const Dictionary& dictionary) {
        const auto xml = Platform::Plist::writeXML(Platform::Plist::Value(dictionary));
        const Bytes payload(xml->begin(), xml->end());
        return envelope(static_cast<uint32_t>(payload.size() + 16), 1, 8, 0, payload);
    }
    static Bytes result(int64_t number) { return packet(Dictionary{{"MessageType", "Result"}, {"Number", number}}); }

private:
    static constexpr uint32_t maxPacketLength = 1u << 20;

    struct Device {
        Dictionary properties;
        std::map<uint16_t, uint16_t> portMap;
    };

    // Only the connection's own thread reads and closes its descriptors (or stop(), after joining
    // it); other threads write and shut down under writeLock, which closing also takes. Lock
    // order: a connection's writeLock before the daemon's lock.
    struct Connection {
        explicit Connection(int descriptor) : fd(descriptor) {}
        ~Connection() { closeAll(); }
        void send(const Bytes& bytes) {
            std::lock_guard guard(writeLock);
            sendHoldingWriteLock(bytes);
        }
        void sendHoldingWriteLock(const Bytes& bytes) {
            if (fd >= 0) sendAll(fd, bytes.data(), bytes.size());
        }
        void shutdownAll() {
            std::lock_guard guard(writeLock);
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
            if (device >= 0) ::shutdown(device, SHUT_RDWR);
        }
        void closeAll() {
            std::lock_guard guard(writeLock);
            if (fd >= 0) ::close(fd);
            if (device >= 0) ::close(device);
            fd = -1;
            device = -1;
        }
        std::atomic<int> fd;
        std::atomic<int> device{-1};  // the loopback TCP side once spliced
        bool listening = false;       // under the daemon's lock
        std::optional<int64_t> splicedDevice;  // under the daemon's lock
        std::atomic<bool> finished{false};
        std::mutex writeLock;
        std::thread thread;
    };

    static bool sendAll(int fd, const uint8_t* bytes, size_t length) {
        while (length > 0) {
            const ssize_t sent = ::send(fd, bytes, length, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes += sent;
            length -= static_cast<size_t>(sent);
        }
        return true;
    }

    // Reads exactly length bytes, waking for stop(); false on end, error or stop.
    static bool readAll(int fd, int wake, uint8_t* bytes, size_t length) {
        while (length > 0) {
            pollfd entries[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(entries, 2, -1) < 0 && errno != EINTR) return false;
            if (entries[1].revents) return false;
            if (!entries[0].revents) continue;
            const ssize_t got = ::recv(fd, bytes, length, 0);
            if (got <= 0) return false;
            bytes += got;
            length -= static_cast<size_t>(got);
        }
        return true;
    }

    std::vector<std::shared_ptr<Connection>> listenersLocked() const {
        std::vector<std::shared_ptr<Connection>> out;
        for (const auto& connection : connections_) {
            if (connection->listening && !connection->finished.load()) out.push_back(connection);
        }
        return out;
    }

    static Bytes attachedEvent(int64_t deviceID, const Dictionary& properties) {
        return packet(Dictionary{{"MessageType", "Attached"}, {"DeviceID", deviceID}, {"Properties", properties}});
    }

    void acceptLoop(int listener, int wake) {
        for (;;) {
            pollfd entries[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(entries, 2, -1) < 0 && errno != EINTR) return;
            if (entries[1].revents) return;
            if (!entries[0].revents) continue;
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            auto connection = std::make_shared<Connection>(fd);
            std::vector<std::shared_ptr<Connection>> done;
            std::lock_guard guard(lock_);
            // Connections that ended are dropped here, so a long run does not pile them up.
            std::erase_if(connections_, [&](const auto& c) {
                if (!c->finished.load()) return false;
                done.push_back(c);
                return true;
            });
            for (auto& c : done) c->thread.join();
            connections_.push_back(connection);
            connection->thread = std::thread([this, connection, wake] {
                serve(*connection, wake);
                connection->closeAll();
                connection->finished.store(true);
            });
        }
    }

    // Replies to commands until the peer leaves, a Connect turns the connection into a splice, or
    // stop().
    void serve(Connection& connection, int wake) {
        for (;;) {
            uint8_t header[16];
            if (!readAll(connection.fd, wake, header, sizeof(header))) return;
            uint32_t length = 0;
            for (int i = 3; i >= 0; --i) length = (length << 8) | header[i];
            if (length < 16 || length > maxPacketLength) return;
            Bytes bytes(header, header + 16);
            bytes.resize(length);
            if (!readAll(connection.fd, wake, bytes.data() + 16, length - 16)) return;
            auto value = Platform::Plist::read(std::span<const uint8_t>(bytes).subspan(16));
            std::optional<Dictionary> dictionary;
            if (value && value->isDictionary()) dictionary = *value->dictionary();
            {
                std::lock_guard guard(lock_);
                received_.push_back({bytes, dictionary});
            }
            if (!dictionary) return;
            const auto type = dictionary->find("MessageType");
            const std::string command =
                type != dictionary->end() && type->second.isString() ? *type->second.string() : std::string();
            if (replacedReply(connection)) continue;
            if (command == "Listen") {
                serveListen(connection);
            } else if (command == "Connect") {
                if (serveConnect(connection, *dictionary)) return splice(connection, wake);
            } else {
                connection.send(result(1));
            }
        }
    }

    bool replacedReply(Connection& connection) {
        std::optional<Bytes> reply;
        bool closeAfter = false;
        {
            std::lock_guard guard(lock_);
            reply.swap(nextReply_);
            closeAfter = closeAfterNextReply_;
        }
        if (!reply) return false;
        connection.send(*reply);
        if (closeAfter) connection.shutdownAll();
        return true;
    }

    // The reply and the devices attached so far go out before any later event, which waits for
    // the write lock; a device attached meanwhile may be reported twice.
    void serveListen(Connection& connection) {
        std::lock_guard write(connection.writeLock);
        std::vector<Bytes> events;
        std::optional<int64_t> number;
        {
            std::lock_guard guard(lock_);
            number.swap(nextListenNumber_);
            if (!number) {
                connection.listening = true;
                for (const auto& [id, device] : devices_) events.push_back(attachedEvent(id, device.properties));
            }
        }
        connection.sendHoldingWriteLock(result(number.value_or(0)));
        for (const Bytes& event : events) connection.sendHoldingWriteLock(event);
    }

    // True when the connection is now spliced to the device port.
    bool serveConnect(Connection& connection, const Dictionary& command) {
        const auto id = command.count("DeviceID") ? command.at("DeviceID").int64Value() : std::nullopt;
        const auto portNumber = command.count("PortNumber") ? command.at("PortNumber").int64Value() : std::nullopt;
        const int64_t deviceID = id.value_or(-1);
        std::optional<int64_t> number;
        std::optional<size_t> cut;
        uint16_t loopbackPort = 0;
        {
            std::lock_guard guard(lock_);
            cut = connectReplyCut_;
            if (!cut) number.swap(nextConnectNumber_);
            const auto device = id ? devices_.find(deviceID) : devices_.end();
            if (!number && (device == devices_.end() || !portNumber)) number = 1;
            if (!number) {
                const uint16_t devicePort = ntohs(static_cast<uint16_t>(portNumber.value_or(0)));
                const auto mapped = device->second.portMap.find(devicePort);
                loopbackPort = mapped != device->second.portMap.end() ? mapped->second : devicePort;
            }
        }
        if (cut) {
            Bytes reply = result(0);
            reply.resize(std::min(reply.size(), *cut));
            connection.send(reply);
            return false;
        }
        if (number) {
            connection.send(result(*number));
            return false;
        }
        const int device = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(loopbackPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (device < 0 || ::connect(device, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            if (device >= 0) ::close(device);
            connection.send(result(1));
            return false;
        }
        {
            std::lock_guard guard(lock_);
            connection.device = device;
            connection.splicedDevice = deviceID;
        }
        connection.send(result(0));
        return true;
    }

    // Copies both ways until either side closes; then both are shut down.
    static void splice(Connection& connection, int wake) {
        uint8_t buffer[16384];
        for (;;) {
            pollfd entries[3] = {{connection.fd, POLLIN, 0}, {connection.device, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(entries, 3, -1) < 0 && errno != EINTR) break;
            if (entries[2].revents) break;
            bool ok = true;
            for (int side = 0; side < 2 && ok; ++side) {
                if (!entries[side].revents) continue;
                const ssize_t got = ::recv(entries[side].fd, buffer, sizeof(buffer), 0);
                ok = got > 0 && sendAll(entries[1 - side].fd, buffer, static_cast<size_t>(got));
            }
            if (!ok) break;
        }
        connection.shutdownAll();
    }

    const std::filesystem::path path_;
    mutable std::mutex lock_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::thread acceptThread_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::map<int64_t, Device> devices_;
    std::optional<int64_t> nextListenNumber_;
    std::optional<int64_t> nextConnectNumber_;
    std::optional<Bytes> nextReply_;
    bool closeAfterNextReply_ = false;
    std::optional<size_t> connectReplyCut_;
    std::vector<Received> received_;
};
