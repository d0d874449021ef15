#include "QVSocket.h"

#include <Platform/Base/Hot.h>

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/RunLoop.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <Platform/Base/ErrnoText.h>

namespace {

std::atomic<int64_t> gSocketNumber{0};

constexpr uint64_t kMaxStreamMessageLength = 65535;
constexpr int kMaxKeepIdleSeconds = 32767;

// Milliseconds for poll(), from seconds: whole seconds plus truncated microseconds.
int pollMilliseconds(double seconds) {
    if (!(seconds > 0)) return 0;
    if (seconds > 2e6) return INT32_MAX;
    const double whole = std::floor(seconds);
    const auto micros = static_cast<int64_t>((seconds - whole) * 1000000.0);
    return static_cast<int>(static_cast<int64_t>(whole) * 1000 + (micros + 999) / 1000);
}

// Any-address of the family with the port; false for families other than IPv4/IPv6.
bool fillAnyAddress(int domain, uint16_t port, sockaddr_storage* address, socklen_t* length) {
    std::memset(address, 0, sizeof *address);
    if (domain == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(address);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(INADDR_ANY);
        *length = sizeof(sockaddr_in);
        return true;
    }
    if (domain == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        in6->sin6_addr = in6addr_any;
        *length = sizeof(sockaddr_in6);
        return true;
    }
    QVLogError("Unknown domain: %d", domain);
    return false;
}

void replacePort(sockaddr_storage* address, uint16_t port) {
    if (address->ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(address)->sin_port = htons(port);
    else if (address->ss_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(address)->sin6_port = htons(port);
}

}  // namespace

QVSocket::QVSocket() : name_("socket_" + std::to_string(gSocketNumber.fetch_add(1))) {}

QVSocket::~QVSocket() {
    close();
}

std::shared_ptr<QVSocket> QVSocket::socketWithDomainTypeProtocol(int domain, int type, int protocol) {
    const int descriptor = ::socket(domain, type | SOCK_CLOEXEC, protocol);
    if (descriptor < 0) {
        const int err = errno;
        QVLogError("socket() failed err %d: %s", err, QVErrnoText(err));
        return nullptr;
    }
    auto socket = std::make_shared<QVSocket>();
    socket->domain_ = domain;
    socket->type_ = type;
    socket->setDescriptor(descriptor);
    return socket;
}

std::shared_ptr<QVSocket> QVSocket::socketWithDomainType(int domain, int type) {
    return socketWithDomainTypeProtocol(domain, type, 0);
}

std::shared_ptr<QVSocket> QVSocket::streamSocketWithDomain(int domain) {
    return socketWithDomainType(domain, SOCK_STREAM);
}

std::shared_ptr<QVSocket> QVSocket::dgramSocketWithDomain(int domain) {
    return socketWithDomainType(domain, SOCK_DGRAM);
}

std::shared_ptr<QVSocket> QVSocket::streamSocketIPv4() {
    return streamSocketWithDomain(AF_INET);
}

std::shared_ptr<QVSocket> QVSocket::dgramSocketIPv4() {
    return dgramSocketWithDomain(AF_INET);
}

void QVSocket::setDescriptor(int descriptor) {
    // Linux has no per-socket SIGPIPE switch: every send passes MSG_NOSIGNAL instead.
    descriptor_.store(descriptor);
}

std::string QVSocket::name() const {
    std::lock_guard guard(nameLock_);
    return name_;
}

void QVSocket::setName(std::string name) {
    std::lock_guard guard(nameLock_);
    name_ = std::move(name);
}

void QVSocket::shutdown() {
    const int descriptor = descriptor_.load();
    if (descriptor >= 0) ::shutdown(descriptor, SHUT_RDWR);
}

void QVSocket::close() {
    const int descriptor = descriptor_.exchange(-1);
    if (descriptor < 0) return;
    ::shutdown(descriptor, SHUT_RDWR);
    ::close(descriptor);
}

void QVSocket::setSendRecvTimestampToNow() {
    const TimePoint now = Platform::Clock::shared()->now();
    lastSendTimestamp_.store(now);
    lastRecvTimestamp_.store(now);
}

uint16_t QVSocket::localPort() const {
    if (localSockaddr_.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&localSockaddr_)->sin_port);
    if (localSockaddr_.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&localSockaddr_)->sin6_port);
    QVLogError("Unknown protocol/family");
    return 0;
}

QVError QVSocket::errorWithErr(int err) {
    return QVError{"QVSocket", err, QVErrnoText(err)};
}

QVError QVSocket::errorFromErrno() {
    return errorWithErr(errno);
}

QVError QVSocket::errorWithCodeMessage(long code, std::string message) {
    return QVError{"QVSocket", code, std::move(message)};
}

bool QVSocket::refreshLocalAddress(QVError* error) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(descriptor(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const QVError failure = errorFromErrno();
        QVLogError("getsockname failed: %@", failure);
        if (error) *error = failure;
        return false;
    }
    localSockaddr_ = address;
    localSockaddrLength_ = length;
    return true;
}

bool QVSocket::bindToLocalPortError(uint16_t port, QVError* error) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!fillAnyAddress(domain_, port, &address, &length)) {
        QVLogError("fillLocalAddr failed");
        return false;
    }
    return bindToSockaddrError(reinterpret_cast<const sockaddr*>(&address), length, error);
}

bool QVSocket::bindToSameAddressAsPortError(const QVSocket& other, uint16_t port, QVError* error) {
    sockaddr_storage address = other.localSockaddr_;
    replacePort(&address, port);
    return bindToSockaddrError(reinterpret_cast<const sockaddr*>(&address), other.localSockaddrLength_, error);
}

bool QVSocket::bindToSockaddrError(const sockaddr* address, socklen_t length, QVError* error) {
    if (::bind(descriptor(), address, length) != 0) {
        const QVError failure = errorFromErrno();
        QVLogError("bind failed: %@", failure);
        if (error) *error = failure;
        return false;
    }
    return refreshLocalAddress(error);
}

bool QVSocket::listenWithQueueCapacityError(int backlog, QVError* error) {
    if (::listen(descriptor(), backlog) != 0) {
        if (error) *error = errorFromErrno();
        return false;
    }
    return true;
}

std::shared_ptr<QVSocket> QVSocket::acceptWithError(QVError* error) {
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    const int accepted = ::accept4(descriptor(), reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    if (accepted < 0) {
        const QVError failure = errorFromErrno();
        QVLogError("accept() : %@", failure);
        if (error) *error = failure;
        return nullptr;
    }
    auto socket = std::make_shared<QVSocket>();
    socket->setDescriptor(accepted);
    socket->domain_ = domain_;
    socket->type_ = type_;
    socket->remoteSockaddr_ = peer;
    socket->remoteSockaddrLength_ = peerLength;
    if (!socket->refreshLocalAddress(error)) return nullptr;
    return socket;
}

std::shared_ptr<QVSocket> QVSocket::acceptWithTimeoutError(double seconds, QVError* error) {
    if (!selectReadWithTimeoutError(seconds, error)) return nullptr;
    return acceptWithError(error);
}

bool QVSocket::selectReadWithTimeoutError(double seconds, QVError* error) {
    const int descriptor = this->descriptor();
    if (descriptor < 0) {
        QVLogError("_descriptor is invalid");
        return false;
    }
    // poll, not select: descriptors above 1023 must work too.
    pollfd entry{descriptor, POLLIN, 0};
    int result;
    do {
        result = ::poll(&entry, 1, pollMilliseconds(seconds));
    } while (result < 0 && errno == EINTR);
    if (result > 0) return true;
    if (result == 0) {
        if (error) *error = errorWithCodeMessage(QVSocketTimeoutError, "timeout");
        return false;
    }
    const QVError failure = errorFromErrno();
    QVLogError("select() error: %@", failure);
    if (error) *error = failure;
    return false;
}

bool QVSocket::connectToSockaddrTimeoutError(const sockaddr* address, socklen_t length, double seconds,
                                             QVError* error) {
    if (type_ != SOCK_STREAM && type_ != SOCK_DGRAM) {
        QVLogError("Needs to specify either SOCK_DGRAM or SOCK_STREAM for socketType");
        if (error) *error = errorWithCodeMessage(QVSocketInvalidTypeError, "invalid socket type");
        return false;
    }
    const int descriptor = this->descriptor();
    if (descriptor < 0) {
        QVLogError("invalid descriptor");
        if (error) *error = errorWithCodeMessage(QVSocketInvalidDescriptorError, "invalid descriptor");
        return false;
    }
    if (isConnected()) {
        QVLogError("socket already connected");
        if (error) *error = errorWithCodeMessage(QVSocketAlreadyConnectedError, "already connected");
        return false;
    }
    const int savedFlags = ::fcntl(descriptor, F_GETFL);
    if (savedFlags < 0 || ::fcntl(descriptor, F_SETFL, savedFlags | O_NONBLOCK) != 0) {
        QVLogError("Failed to set NON BLOCK");
        return false;
    }
    bool connected = false;
    QVError failure;
    int polls = 0;
    for (;;) {
        if (::connect(descriptor, address, length) == 0) {
            connected = true;
            break;
        }
        const int err = errno;
        if (err == EINPROGRESS || err == EALREADY || err == EINTR) {
            if (polls > 10.0 * seconds) {
                failure = errorWithCodeMessage(QVSocketTimeoutError, "timeout");
                QVLogError("Connection to server timeout");
                break;
            }
            ++polls;
            // Wait up to one 100 ms poll step for the connection to settle.
            pollfd entry{descriptor, POLLOUT, 0};
            ::poll(&entry, 1, 100);
            continue;
        }
        if (err == EISCONN) {
            connected = true;
            break;
        }
        // A peer that is not there is an outcome the caller reports; only a call the socket
        // should never have made is a fault.
        switch (err) {
        case ECONNREFUSED: QVLogInfo("connect() Connection Refused"); break;
        case EHOSTDOWN: QVLogInfo("connect(): Host is down"); break;
        case EINVAL: QVLogError("connect(): Invalid argument"); break;
        case EAFNOSUPPORT: QVLogError("connect() EAFNOSUPPORT"); break;
        case ENETUNREACH: QVLogInfo("connect() Network is unreachable"); break;
        default: QVLogInfo("connect() errno: %d", err); break;
        }
        failure = errorWithErr(err);
        break;
    }
    if (::fcntl(descriptor, F_SETFL, savedFlags) != 0) {
        QVLogError("fcntl failed to restore blockingOpz");
        return false;
    }
    if (!connected) {
        if (error) *error = failure;
        return false;
    }
    std::memset(&remoteSockaddr_, 0, sizeof remoteSockaddr_);
    std::memcpy(&remoteSockaddr_, address, std::min<size_t>(length, sizeof remoteSockaddr_));
    remoteSockaddrLength_ = length;
    return refreshLocalAddress(error);
}

bool QVSocket::connectToSameHostOfSocketPortTimeoutError(const QVSocket& other, uint16_t port, double seconds,
                                                         QVError* error) {
    sockaddr_storage address = other.remoteSockaddr_;
    replacePort(&address, port);
    QVError failure;
    if (!connectToSockaddrTimeoutError(reinterpret_cast<const sockaddr*>(&address), other.remoteSockaddrLength_,
                                       seconds, &failure)) {
        QVLogError("connect failed: %@", failure);
        if (error) *error = failure;
        return false;
    }
    return true;
}

bool QVSocket::connectToLocalPortTimeoutError(uint16_t port, double seconds, QVError* error) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!fillAnyAddress(domain_, port, &address, &length)) {
        QVLogError("fillLocalAddr failed");
        return false;
    }
    return connectToSockaddrTimeoutError(reinterpret_cast<const sockaddr*>(&address), length, seconds, error);
}

QV_HOT int64_t QVSocket::tally(int64_t result, uint64_t bytes, uint64_t calls, bool sending, QVError* error) {
    if (result < 0) {
        if (error) *error = errorFromErrno();
        return -1;
    }
    if (calls == 0) return result;
    (sending ? totalBytesSent_ : totalBytesReceived_).fetch_add(bytes);
    (sending ? numberOfPacketsSent_ : numberOfPacketsReceived_).fetch_add(calls);
    (sending ? lastSendTimestamp_ : lastRecvTimestamp_).store(Platform::Clock::shared()->now());
    return result;
}

namespace {

uint64_t datagramsLength(const mmsghdr* datagrams, int count) {
    uint64_t bytes = 0;
    for (int i = 0; i < count; ++i) bytes += datagrams[i].msg_len;
    return bytes;
}

}  // namespace

int64_t QVSocket::sendLengthError(const void* bytes, uint64_t length, QVError* error) {
    const ssize_t sent = ::send(descriptor(), bytes, length, MSG_NOSIGNAL);
    return tally(sent, static_cast<uint64_t>(sent), 1, true, error);
}

QV_HOT int64_t QVSocket::sendPiecesCountError(const iovec* pieces, uint64_t count, QVError* error, bool mayBlock) {
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(pieces);
    message.msg_iovlen = static_cast<size_t>(std::min<uint64_t>(count, IOV_MAX));
    ssize_t sent;
    do {
        sent = ::sendmsg(descriptor(), &message, MSG_NOSIGNAL | (mayBlock ? 0 : MSG_DONTWAIT));
    } while (sent < 0 && errno == EINTR);
    return tally(sent, static_cast<uint64_t>(sent), 1, true, error);
}

QV_HOT int64_t QVSocket::sendDatagramsCountError(mmsghdr* datagrams, uint64_t count, QVError* error, bool mayBlock) {
    int sent;
    do {
        sent = ::sendmmsg(descriptor(), datagrams, static_cast<unsigned>(std::min<uint64_t>(count, IOV_MAX)),
                          MSG_NOSIGNAL | (mayBlock ? 0 : MSG_DONTWAIT));
    } while (sent < 0 && errno == EINTR);
    return tally(sent, sent > 0 ? datagramsLength(datagrams, sent) : 0, sent > 0 ? static_cast<uint64_t>(sent) : 0,
                 true, error);
}

QV_HOT int64_t QVSocket::recvWaitingDatagramsCountError(mmsghdr* datagrams, uint64_t count, QVError* error,
                                                bool waitForOne) {
    int received;
    do {
        received = ::recvmmsg(descriptor(), datagrams, static_cast<unsigned>(std::min<uint64_t>(count, IOV_MAX)),
                              (waitForOne ? MSG_WAITFORONE : MSG_DONTWAIT) | MSG_TRUNC, nullptr);
    } while (received < 0 && errno == EINTR);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Nothing waiting is the common answer of a poll: no text is made for it.
        if (error) {
            error->domain = "QVSocket";
            error->code = errno;
            error->description.clear();
        }
        return -1;
    }
    return tally(received, received > 0 ? datagramsLength(datagrams, received) : 0,
                 received > 0 ? static_cast<uint64_t>(received) : 0, false, error);
}

QV_HOT int64_t QVSocket::recvLengthFlagsError(void* buffer, uint64_t length, int flags, QVError* error) {
    ssize_t received;
    do {
        received = ::recv(descriptor(), buffer, length, flags);
    } while (received < 0 && errno == EINTR);
    return tally(received, static_cast<uint64_t>(received), 1, false, error);
}

int64_t QVSocket::recvLengthFlagsUntilFullError(void* buffer, uint64_t length, int /*flags*/, bool /*untilFull*/,
                                                QVError* error) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint64_t filled = 0;
    while (filled < length) {
        const int64_t received = recvLengthFlagsError(bytes + filled, length - filled, 0, error);
        if (received <= 0) return received;
        filled += static_cast<uint64_t>(received);
    }
    return static_cast<int64_t>(length);
}

int QVSocket::fcntlFlags() const {
    return ::fcntl(descriptor(), F_GETFL);
}

bool QVSocket::fcntlSetNonBlockFlagWithError(QVError* error) {
    if (::fcntl(descriptor(), F_SETFL, O_NONBLOCK) != 0) {
        const QVError failure = errorFromErrno();
        QVLogError("fcntl failed to set O_NONBLOCK: %@", failure);
        if (error) *error = failure;
        return false;
    }
    return true;
}

bool QVSocket::fcntlSetFlagsWithError(int flags, QVError* error) {
    if (::fcntl(descriptor(), F_SETFL, flags) != 0) {
        const QVError failure = errorFromErrno();
        QVLogError("fcntl failed to set flags: %@", failure);
        if (error) *error = failure;
        return false;
    }
    return true;
}

int QVSocket::ioctlRecvLengthAvailableWithError(QVError* error) {
    int available = 0;
    if (::ioctl(descriptor(), FIONREAD, &available) != 0) {
        const QVError failure = errorFromErrno();
        QVLogError("ioctl failed to set flags: %@", failure);
        if (error) *error = failure;
        return -1;
    }
    return available;
}

bool QVSocket::wrapMessageChannelType(const std::shared_ptr<QVWriteData>& message, uint8_t channel, uint8_t type,
                                      QVError* error) {
    if (!message) {
        QVLogError("message is nil");
        if (error) *error = errorWithCodeMessage(QVSocketInvalidTypeError, "message is nil");
        return false;
    }
    const uint64_t length = message->length();
    if (type_ == SOCK_STREAM) {
        if (length > kMaxStreamMessageLength) {
            QVLogError("stream of length %d beyond max length %d", length, kMaxStreamMessageLength);
            return false;
        }
    } else if (type_ == SOCK_DGRAM) {
        if (length > QVSocketMaxDgramLength) {
            QVLogError("dgram of length %d beyond max length %d", length, QVSocketMaxDgramLength);
            return false;
        }
    } else {
        QVLogError("Unknown _type");
    }
    if (!message->makeMessageForChannelType(channel, type)) {
        QVLogError("message has an envelope already");
        if (error) *error = errorWithCodeMessage(QVSocketInvalidDescriptorError, "message has an envelope already");
        return false;
    }
    if (type_ == SOCK_DGRAM && !message->makePacket(&packetSequenceNumber_)) {
        QVLogError("failed to make packet");
        return false;
    }
    return true;
}

bool QVSocket::sendMessageChannelTypeError(const std::shared_ptr<QVWriteData>& message, uint8_t channel, uint8_t type,
                                           QVError* error) {
    if (!wrapMessageChannelType(message, channel, type, error)) return false;
    return sendWriteDataError(message, error);
}

bool QVSocket::sendMessageError(const std::shared_ptr<QVWriteData>& message, QVError* error) {
    return sendMessageChannelTypeError(message, 0, 0, error);
}

bool QVSocket::sendPacketError(const std::shared_ptr<QVWriteData>& packet, QVError* error) {
    if (!packet || !packet->makePacket(&packetSequenceNumber_)) {
        QVLogError("failed to make packet");
        return false;
    }
    if (type_ == SOCK_DGRAM && packet->length() > QVSocketMaxDgramLength) {
        QVLogError("dgram of length %d beyond max length %d", packet->length(), QVSocketMaxDgramLength);
        return false;
    }
    return sendWriteDataError(packet, error);
}

bool QVSocket::sendWriteDataError(const std::shared_ptr<QVWriteData>& data, QVError* error) {
    if (!data) {
        if (error) *error = errorWithCodeMessage(QVSocketInvalidTypeError, "message is nil");
        return false;
    }
    const uint64_t length = data->length();
    const int64_t sent = sendLengthError(data->bytes(), length, error);
    data->markAsConsumed();
    if (sent < 0) return false;
    data->packetInfo().sentLength = static_cast<uint16_t>(sent);
    if (static_cast<uint64_t>(sent) != length) {
        QVLogError("sendSize != sentLength");
        if (error) *error = errorWithCodeMessage(QVSocketAlreadyConnectedError, "sendSize != sentLength");
        return false;
    }
    return true;
}

std::shared_ptr<QVReadData> QVSocket::recvMessageWithErrorTimeout(QVError* error, double seconds) {
    if (!selectReadWithTimeoutError(seconds, error)) return nullptr;
    return recvMessageWithError(error);
}

std::shared_ptr<QVReadData> QVSocket::recvMessageWithError(QVError* error) {
    return type_ == SOCK_DGRAM ? recvDgramMessage(error) : recvStreamMessage(error);
}

std::shared_ptr<QVReadData> QVSocket::recvDgramMessage(QVError* error) {
    void* buffer = std::malloc(QVSocketMaxDgramLength);
    if (!buffer) {
        QVLogError("malloc failed, this is bad");
        return nullptr;
    }
    const int64_t received = recvLengthFlagsError(buffer, QVSocketMaxDgramLength, 0, error);
    if (received < 0) {
        std::free(buffer);
        return nullptr;
    }
    if (received <= 8) {
        QVLogError("invalid packet size");
        if (error) *error = errorWithCodeMessage(QVSocketInvalidPacketSizeError, "invalid packet size");
        std::free(buffer);
        return nullptr;
    }
    auto data = QVReadData::readDataWithBytesNoCopyLengthFreeWhenDone(buffer, static_cast<uint64_t>(received), true);
    data->setRecvLen(static_cast<uint16_t>(received));
    if (!data->parsePacket()) QVLogError("parsePacket failed");
    else if (!data->parseMessage()) QVLogError("parseMessage failed");
    return data;
}

std::shared_ptr<QVReadData> QVSocket::recvStreamMessage(QVError* error) {
    uint8_t header[QVMessageHeaderLength];
    int64_t received = recvLengthFlagsUntilFullError(header, sizeof header, 0, true, error);
    if (received == 0) {
        if (error) *error = errorWithCodeMessage(QVSocketStreamDownError, "stream is down");
        return nullptr;
    }
    if (received < 0) return nullptr;
    QVMessageInfo info;
    QVReadData::getMessageInfoFromBytesLength(&info, header, sizeof header);
    const uint16_t length = info.payloadHeaderLength;
    if (length == 0) {
        if (error) *error = errorWithCodeMessage(QVSocketStreamDownError, "stream is down");
        return nullptr;
    }
    void* payload = std::malloc(length);
    if (!payload) {
        QVLogError("malloc failed, this is bad");
        return nullptr;
    }
    received = recvLengthFlagsUntilFullError(payload, length, 0, true, error);
    if (received <= 0) {
        std::free(payload);
        if (received == 0 && error) *error = errorWithCodeMessage(QVSocketStreamDownError, "stream is down");
        return nullptr;
    }
    return QVReadData::messageWithBytesNoCopyLengthFreeWhenDonePacketSequenceNumberChannelType(payload, length, true, 0,
                                                                                              info.channel, info.type);
}

bool QVSocket::runSimulationSendMessageChannelTypeError(const QVSocketSimulation& simulation,
                                                        const std::shared_ptr<QVWriteData>& message, uint8_t channel,
                                                        uint8_t type, QVError* error) {
    if (!wrapMessageChannelType(message, channel, type, error)) return false;
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> permille(0, 999);
    if (simulation.dropProbability > 0 && simulation.dropProbability * 1000 > permille(random)) return true;
    if (simulation.delayProbability > 0 && simulation.delayProbability * 1000 > permille(random)) {
        const double delay = permille(random) / 1000.0 * simulation.maxDelay;
        std::weak_ptr<QVSocket> weakSelf = weak_from_this();
        Platform::RunLoop::main().postAfter(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(delay)),
            [weakSelf, message] {
                if (auto self = weakSelf.lock()) self->sendWriteDataError(message);
            });
        return true;
    }
    return sendWriteDataError(message, error);
}

bool QVSocket::setIntOption(int level, int option, int value) {
    const int descriptor = this->descriptor();
    if (descriptor < 0) {
        QVLogError("_descriptor is invalid");
        return false;
    }
    if (::setsockopt(descriptor, level, option, &value, sizeof value) != 0) {
        const int err = errno;
        QVLogError("Error setting socket opz:%d=%d errno %d: %s ", option, value, err, QVErrnoText(err));
        return false;
    }
    return true;
}

namespace {

void logGrantedBufferSize(int descriptor, int option, const char* what, uint64_t asked) {
    int granted = 0;
    socklen_t length = sizeof granted;
    if (::getsockopt(descriptor, SOL_SOCKET, option, &granted, &length) == 0)
        QVLogInfo("%s buffer size asked %llu, granted %d", what, static_cast<unsigned long long>(asked), granted);
}

}  // namespace

bool QVSocket::setSocketSendBufferSize(uint64_t size) {
    if (!setIntOption(SOL_SOCKET, SO_SNDBUF, static_cast<int>(size))) return false;
    logGrantedBufferSize(descriptor(), SO_SNDBUF, "send", size);
    return true;
}

bool QVSocket::setSocketReceiveBufferSize(uint64_t size) {
    if (!setIntOption(SOL_SOCKET, SO_RCVBUF, static_cast<int>(size))) return false;
    logGrantedBufferSize(descriptor(), SO_RCVBUF, "receive", size);
    return true;
}

bool QVSocket::setReceiveTimeout(std::chrono::microseconds timeout) {
    const int descriptor = this->descriptor();
    if (descriptor < 0) {
        QVLogError("_descriptor is invalid");
        return false;
    }
    if (timeout < std::chrono::microseconds::zero()) timeout = std::chrono::microseconds::zero();
    const timeval value{static_cast<time_t>(timeout.count() / 1000000), static_cast<suseconds_t>(timeout.count() % 1000000)};
    if (::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) {
        const int err = errno;
        QVLogError("Error setting the receive timeout errno %d: %s", err, QVErrnoText(err));
        return false;
    }
    return true;
}

bool QVSocket::setCanReuseAddress(bool flag) {
    return setIntOption(SOL_SOCKET, SO_REUSEADDR, flag ? 1 : 0);
}

bool QVSocket::setKeepAliveSecondsError(bool flag, int seconds, QVError* error) {
    const int descriptor = this->descriptor();
    struct Step {
        int level, option, value;
        const char* failure;
    };
    const Step steps[] = {
        {SOL_SOCKET, SO_KEEPALIVE, flag ? 1 : 0, "setsockopt SOL_SOCKET,  SO_KEEPALIVE, err: %@"},
        {IPPROTO_TCP, TCP_KEEPIDLE, std::clamp(seconds, 1, kMaxKeepIdleSeconds),
         "setsockopt IPPROTO_TCP, TCP_KEEPALIVE err: %@"},
        {IPPROTO_TCP, TCP_KEEPINTVL, 1, "setsockopt IPPROTO_TCP, TCP_KEEPINTVL err: %@"},
        {IPPROTO_TCP, TCP_KEEPCNT, 3, "setsockopt IPPROTO_TCP, TCP_KEEPCNT err: %@"},
    };
    for (const Step& step : steps) {
        if (::setsockopt(descriptor, step.level, step.option, &step.value, sizeof step.value) != 0) {
            const QVError failure = errorFromErrno();
            QVLogError(std::string_view(step.failure), failure);
            if (error) *error = failure;
            return false;
        }
    }
    return true;
}

bool QVSocket::setTrafficClass(int trafficClass) {
    const int descriptor = this->descriptor();
    if (descriptor < 0) {
        QVLogError("_descriptor is invalid");
        return false;
    }
    // A local-domain stream (the USB daemon's) has no IP header to mark.
    if (domain_ == AF_UNIX) return true;
    const bool v6 = domain_ == AF_INET6;
    if (::setsockopt(descriptor, v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_TCLASS : IP_TOS, &trafficClass,
                     sizeof trafficClass) != 0) {
        QVLogError("setsockopt(SO_TRAFFIC_CLASS) failed, %s", QVErrnoText(errno));
        return false;
    }
    return true;
}

std::string QVSocket::description() const {
    std::string text = QVStringWithFormat("<%@:%p", "QVSocket", static_cast<const void*>(this));
    if (localSockaddrLength_ > 0)
        text += QVStringWithFormat(" local: %@", QVStringFromSockaddr(reinterpret_cast<const sockaddr*>(&localSockaddr_),
                                                                      localSockaddrLength_).value_or("(null)"));
    if (isConnected())
        text += QVStringWithFormat(" connected to:%@",
                                   QVStringFromSockaddr(reinterpret_cast<const sockaddr*>(&remoteSockaddr_),
                                                        remoteSockaddrLength_).value_or("(null)"));
    const std::string currentName = name();
    if (!currentName.empty()) text += QVStringWithFormat(" (%@)", currentName);
    return text + QVStringWithFormat(" %@:%d>", QVStringFromSocketType(type_), descriptor());
}

std::string QVSocket::shortDescription() const {
    std::string text = "(" + QVStringFromSocketType(type_);
    if (localSockaddrLength_ > 0)
        text += QVStringWithFormat(" %@<-", QVStringFromSockaddr(reinterpret_cast<const sockaddr*>(&localSockaddr_),
                                                                 localSockaddrLength_).value_or("(null)"));
    text += "-";
    if (isConnected())
        text += QVStringWithFormat("->%@", QVStringFromSockaddr(reinterpret_cast<const sockaddr*>(&remoteSockaddr_),
                                                                remoteSockaddrLength_).value_or("(null)"));
    return text + ")";
}

std::optional<std::string> QVHostName() {
    char name[256] = {};
    if (::gethostname(name, 255) != 0) {
        const int err = errno;
        QVLogError("gethostname: (%d) %s", err, QVErrnoText(err));
        return std::nullopt;
    }
    return __QVDisplayHostnameString(name);
}

namespace {

// Length of the UTF-8 sequence starting at text[i], 0 when it is not well-formed.
size_t utf8SequenceLength(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    size_t length;
    uint32_t codePoint;
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) length = 2, codePoint = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0) length = 3, codePoint = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0) length = 4, codePoint = lead & 0x07;
    else return 0;
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < kMinimum[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string __QVDisplayHostnameString(std::string_view hostname) {
    for (size_t i = 0; i < hostname.size();) {
        const size_t length = utf8SequenceLength(hostname, i);
        if (length == 0) return "Unknown Host";
        i += length;
    }
    std::string text(hostname);
    for (size_t found; (found = text.find(".local")) != std::string::npos;) text.erase(found, 6);
    // Cut to 64 characters, never inside one.
    size_t characters = 0, i = 0;
    while (i < text.size() && characters < 64) {
        i += utf8SequenceLength(text, i);
        ++characters;
    }
    text.resize(i);
    return text;
}

std::optional<std::string> QVStringFromSockaddr(const sockaddr* address, socklen_t length) {
    if (!address) return std::nullopt;
    if (address->sa_family == AF_UNIX) {
        const auto* un = reinterpret_cast<const sockaddr_un*>(address);
        const size_t pathRoom = length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
        return std::string(un->sun_path, strnlen(un->sun_path, std::min(pathRoom, sizeof un->sun_path)));
    }
    if (address->sa_family == AF_INET || address->sa_family == AF_INET6) {
        char host[NI_MAXHOST];
        const int result = ::getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
        if (result != 0) {
            QVLogError("Failed to getnameinfo: %s", gai_strerror(result));
            return std::nullopt;
        }
        const uint16_t port = address->sa_family == AF_INET
                                  ? ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port)
                                  : ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
        return QVStringWithFormat("[%@:%d]", std::string(host), port);
    }
    return QVStringWithFormat("[Unknown sa_family:%d]", address->sa_family);
}

std::string QVStringFromSocketType(int type) {
    if (type == SOCK_STREAM) return "STREAM";
    if (type == SOCK_DGRAM) return "DGRAM";
    return QVStringWithFormat("socktype(%d)", type);
}

std::map<std::string, std::string> QVIPv4InterfacesFromList(const ifaddrs* list) {
    std::map<std::string, std::string> interfaces;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
        const std::string address(text);
        if (address == "0.0.0.0" || address == "127.0.0.1") continue;
        interfaces[entry->ifa_name] = address;
    }
    return interfaces;
}

std::map<std::string, std::string> QVConnectivityIPv4Interfaces() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    auto interfaces = QVIPv4InterfacesFromList(list);
    ::freeifaddrs(list);
    return interfaces;
}
