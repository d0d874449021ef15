#pragma once
// One POSIX socket: creation, bind, listen, accept, connect with a time limit, waiting with a
// time limit, options, counted sends and receives, framed sends (message and packet headers put
// on a QVWriteData in place) and blocking receives of one whole message.
// Errors: domain "QVSocket", code = errno value or the codes below, description = the text.
// Thread: one sender and one receiver may use a socket at the same time; counters and
// timestamps are atomics readable from any thread. Stopping a thread blocked in a receive:
// shutdown(), join the thread, then close(). close() may be called from any thread.
// Sends use MSG_NOSIGNAL (no SIGPIPE).
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVWriteData.h>

#include <Platform/Base/Clock.h>
#include <Platform/Base/QVError.h>

#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

inline constexpr long QVSocketTimeoutError = 10001;
inline constexpr long QVSocketInvalidTypeError = 1001;           // "invalid socket type", "message is nil"
inline constexpr long QVSocketInvalidDescriptorError = 1002;     // "invalid descriptor", "message has an envelope already"
inline constexpr long QVSocketAlreadyConnectedError = 1003;      // "already connected", "sendSize != sentLength"
inline constexpr long QVSocketInvalidPacketSizeError = 2001;     // "invalid packet size"
inline constexpr long QVSocketStreamDownError = 61;              // "stream is down"

// Largest datagram the socket's own framed sends accept and its blocking receive reads.
inline constexpr uint64_t QVSocketMaxDgramLength = 4096;

// Settings of runSimulationSendMessageChannelType: drop and delay probabilities (0…1) and the
// largest delay in seconds.
struct QVSocketSimulation {
    float dropProbability = 0;
    float delayProbability = 0;
    double maxDelay = 0;
};

class QVSocket : public std::enable_shared_from_this<QVSocket> {
public:
    using TimePoint = Platform::Clock::TimePoint;

    // Descriptor -1, default name "socket_<n>".
    QVSocket();
    ~QVSocket();
    QVSocket(const QVSocket&) = delete;
    QVSocket& operator=(const QVSocket&) = delete;

    // Null when socket() fails (logged). domain: AF_INET, AF_INET6, AF_UNIX; type: SOCK_STREAM
    // or SOCK_DGRAM.
    static std::shared_ptr<QVSocket> socketWithDomainType(int domain, int type);
    static std::shared_ptr<QVSocket> socketWithDomainTypeProtocol(int domain, int type, int protocol);
    static std::shared_ptr<QVSocket> streamSocketWithDomain(int domain);
    static std::shared_ptr<QVSocket> dgramSocketWithDomain(int domain);
    static std::shared_ptr<QVSocket> streamSocketIPv4();
    static std::shared_ptr<QVSocket> dgramSocketIPv4();

    int descriptor() const { return descriptor_.load(); }
    // Takes the descriptor (closed with the socket).
    void setDescriptor(int descriptor);
    int type() const { return type_; }
    void setType(int type) { type_ = type; }
    int domain() const { return domain_; }
    void setDomain(int domain) { domain_ = domain; }
    std::string name() const;
    void setName(std::string name);

    // Wakes any thread blocked on the socket (receive, accept); the descriptor stays open.
    void shutdown();
    // Closes the descriptor (after shutting it down) and sets it to -1.
    void close();

    // Local and peer addresses; lengths are 0 until known. The socket counts as connected once
    // remoteAddressLength() is above 0.
    const sockaddr_storage* localAddress() const { return &localSockaddr_; }
    socklen_t localAddressLength() const { return localSockaddrLength_; }
    const sockaddr_storage* remoteAddress() const { return &remoteSockaddr_; }
    socklen_t remoteAddressLength() const { return remoteSockaddrLength_; }
    bool isConnected() const { return remoteSockaddrLength_ > 0; }
    // Host-order port of the local address; 0 (logged) for families other than IPv4/IPv6.
    uint16_t localPort() const;

    bool bindToLocalPortError(uint16_t port, QVError* error = nullptr);
    bool bindToSameAddressAsPortError(const QVSocket& other, uint16_t port, QVError* error = nullptr);
    bool bindToSockaddrError(const sockaddr* address, socklen_t length, QVError* error = nullptr);
    bool listenWithQueueCapacityError(int backlog, QVError* error = nullptr);
    std::shared_ptr<QVSocket> acceptWithError(QVError* error = nullptr);
    std::shared_ptr<QVSocket> acceptWithTimeoutError(double seconds, QVError* error = nullptr);

    bool connectToSockaddrTimeoutError(const sockaddr* address, socklen_t length, double seconds,
                                       QVError* error = nullptr);
    bool connectToSameHostOfSocketPortTimeoutError(const QVSocket& other, uint16_t port, double seconds,
                                                   QVError* error = nullptr);
    bool connectToLocalPortTimeoutError(uint16_t port, double seconds, QVError* error = nullptr);
    // Waits until readable; false with QVSocketTimeoutError "timeout" when the time runs out.
    bool selectReadWithTimeoutError(double seconds, QVError* error = nullptr);

    // One send call; the count, or -1 with the errno error.
    int64_t sendLengthError(const void* bytes, uint64_t length, QVError* error = nullptr);
    // One gathering send of the pieces in order; the count sent (may be short on a stream), or
    // -1 with the errno error. Without mayBlock a full send buffer fails with EAGAIN at once.
    int64_t sendPiecesCountError(const iovec* pieces, uint64_t count, QVError* error = nullptr, bool mayBlock = true);
    // Up to count datagrams in one call (each message's msg_len receives its sent length); the
    // number sent, or -1 with the errno error of the first one. mayBlock as above.
    int64_t sendDatagramsCountError(mmsghdr* datagrams, uint64_t count, QVError* error = nullptr, bool mayBlock = true);
    // Up to count datagrams already waiting, without blocking (msg_len: each one's real length,
    // MSG_TRUNC applies); the number read, or -1 with the errno error (EAGAIN: none waiting,
    // reported by its code alone, without a description). waitForOne: the call first blocks
    // (as the socket's mode and receive timeout allow) until one datagram arrives, then takes
    // what is waiting with it, all in one system call.
    int64_t recvWaitingDatagramsCountError(mmsghdr* datagrams, uint64_t count, QVError* error = nullptr,
                                           bool waitForOne = false);
    // One receive call; the count (0: peer closed), or -1 with the errno error.
    int64_t recvLengthFlagsError(void* buffer, uint64_t length, int flags, QVError* error = nullptr);
    // Receives until the buffer is full; 0 or -1 from a receive ends it with that value.
    int64_t recvLengthFlagsUntilFullError(void* buffer, uint64_t length, int flags, bool untilFull,
                                          QVError* error = nullptr);
    int fcntlFlags() const;
    bool fcntlSetNonBlockFlagWithError(QVError* error = nullptr);
    bool fcntlSetFlagsWithError(int flags, QVError* error = nullptr);
    int ioctlRecvLengthAvailableWithError(QVError* error = nullptr);

    // Framed sends: wrap on the channel and type (datagram: also number as a packet), then one
    // send. Refuses a stream message of 65,536 bytes or more and a datagram one above 4,096.
    bool sendMessageChannelTypeError(const std::shared_ptr<QVWriteData>& message, uint8_t channel, uint8_t type,
                                     QVError* error = nullptr);
    // Channel 0, type 0: the form of every bootstrap message.
    bool sendMessageError(const std::shared_ptr<QVWriteData>& message, QVError* error = nullptr);
    bool sendPacketError(const std::shared_ptr<QVWriteData>& packet, QVError* error = nullptr);
    // Sends the bytes from the head in one call, then marks the data consumed and records the
    // count in its packetInfo().sentLength.
    bool sendWriteDataError(const std::shared_ptr<QVWriteData>& data, QVError* error = nullptr);
    // Blocking receive of one whole message (datagram: the packet's first message with its
    // packet number; stream: header then payload). Only the wait for the first byte is bounded.
    std::shared_ptr<QVReadData> recvMessageWithErrorTimeout(QVError* error, double seconds);
    std::shared_ptr<QVReadData> recvMessageWithError(QVError* error = nullptr);
    // Framed send under simulated loss and delay (delayed sends go through the main run loop).
    bool runSimulationSendMessageChannelTypeError(const QVSocketSimulation& simulation,
                                                  const std::shared_ptr<QVWriteData>& message, uint8_t channel,
                                                  uint8_t type, QVError* error = nullptr);

    // Options; each logs its failure and returns false. Buffer sizes read back from the kernel
    // are logged.
    bool setSocketSendBufferSize(uint64_t size);
    bool setSocketReceiveBufferSize(uint64_t size);
    // SO_RCVTIMEO: a blocking receive gives up with EAGAIN after this long (zero: never). A
    // receive already waiting keeps the timeout it started with.
    bool setReceiveTimeout(std::chrono::microseconds timeout);
    bool setCanReuseAddress(bool flag);
    // SO_KEEPALIVE, then TCP_KEEPIDLE (at most 32,767 s), TCP_KEEPINTVL 1, TCP_KEEPCNT 3.
    bool setKeepAliveSecondsError(bool flag, int seconds, QVError* error = nullptr);
    // The traffic class as IP_TOS (IPV6_TCLASS on IPv6).
    bool setTrafficClass(int trafficClass);

    uint64_t numberOfPacketsSent() const { return numberOfPacketsSent_.load(); }
    uint64_t numberOfPacketsReceived() const { return numberOfPacketsReceived_.load(); }
    uint64_t totalBytesSent() const { return totalBytesSent_.load(); }
    void setTotalBytesSent(uint64_t value) { totalBytesSent_.store(value); }
    uint64_t totalBytesReceived() const { return totalBytesReceived_.load(); }
    void setTotalBytesReceived(uint64_t value) { totalBytesReceived_.store(value); }
    // Times of the last successful send and receive on the monotonic Platform::Clock::shared().
    TimePoint lastSendTimestamp() const { return lastSendTimestamp_.load(); }
    void setLastSendTimestamp(TimePoint time) { lastSendTimestamp_.store(time); }
    TimePoint lastRecvTimestamp() const { return lastRecvTimestamp_.load(); }
    void setLastRecvTimestamp(TimePoint time) { lastRecvTimestamp_.store(time); }
    void setSendRecvTimestampToNow();

    std::string description() const;
    std::string shortDescription() const;

    static QVError errorWithErr(int err);
    static QVError errorFromErrno();
    static QVError errorWithCodeMessage(long code, std::string message);

    // Packet counter of the socket's own packet sends.
    std::atomic<int32_t>& packetSequenceNumber() { return packetSequenceNumber_; }

private:
    bool refreshLocalAddress(QVError* error);
    bool wrapMessageChannelType(const std::shared_ptr<QVWriteData>& message, uint8_t channel, uint8_t type,
                                QVError* error);
    bool setIntOption(int level, int option, int value);
    // Adds a finished call's bytes and count (calls 0: nothing to add) to the totals and stamps
    // the time; a negative result becomes -1 with the errno error.
    int64_t tally(int64_t result, uint64_t bytes, uint64_t calls, bool sending, QVError* error);
    std::shared_ptr<QVReadData> recvDgramMessage(QVError* error);
    std::shared_ptr<QVReadData> recvStreamMessage(QVError* error);

    sockaddr_storage localSockaddr_{};
    socklen_t localSockaddrLength_ = 0;
    sockaddr_storage remoteSockaddr_{};
    socklen_t remoteSockaddrLength_ = 0;
    std::atomic<int32_t> packetSequenceNumber_{0};
    std::atomic<int> descriptor_{-1};
    int type_ = 0;
    int domain_ = 0;
    mutable std::mutex nameLock_;
    std::string name_;
    std::atomic<uint64_t> numberOfPacketsSent_{0};
    std::atomic<uint64_t> numberOfPacketsReceived_{0};
    std::atomic<uint64_t> totalBytesSent_{0};
    std::atomic<uint64_t> totalBytesReceived_{0};
    std::atomic<TimePoint> lastSendTimestamp_{TimePoint{}};
    std::atomic<TimePoint> lastRecvTimestamp_{TimePoint{}};
};

// The host name fit for display; nullopt (logged) when it cannot be read.
std::optional<std::string> QVHostName();
// Removes every ".local", cuts to 64 characters; "Unknown Host" for text that is not UTF-8.
std::string __QVDisplayHostnameString(std::string_view hostname);
// Unix: the path; IPv4/IPv6: "[host:port]"; other families "[Unknown sa_family:<n>]".
std::optional<std::string> QVStringFromSockaddr(const sockaddr* address, socklen_t length);
// "STREAM", "DGRAM", "socktype(<n>)".
std::string QVStringFromSocketType(int type);
// Interface name → dotted IPv4 address, without 0.0.0.0 and 127.0.0.1.
std::map<std::string, std::string> QVConnectivityIPv4Interfaces();
// The same over a given interface list (entries without an address and other families are
// skipped; a later address of an interface replaces an earlier one).
std::map<std::string, std::string> QVIPv4InterfacesFromList(const struct ifaddrs* list);
