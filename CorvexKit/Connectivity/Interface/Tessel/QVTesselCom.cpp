#include "QVTesselCom.h"

#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVMessageInfo.h>

#include <CorvexFoundation/QVLog.h>

#include <Platform/Base/UserDefaults.h>

#include <netdb.h>
#include <sys/socket.h>

#include <limits>

const char QVTesselWestHostnameKey[] = "QVTesselWestHostname";
const char QVTesselEastHostnameKey[] = "QVTesselEastHostname";
const char QVTesselStreamServerPortKey[] = "QVTesselStreamServerPort";
const char QVTesselStreamClientPortKey[] = "QVTesselStreamClientPort";
const char QVTesselDgramServerPortKey[] = "QVTesselDgramServerPort";
const char QVTesselDgramClientPortKey[] = "QVTesselDgramClientPort";

namespace {

constexpr char defaultWestHostname[] = "tessel-west.invalid";
constexpr char defaultEastHostname[] = "tessel-east.invalid";

// Connection failures repeat every couple of seconds for as long as the relay is away.
QVLogThrottle& connectLog() {
    static QVLogThrottle* const throttle = new QVLogThrottle(5, std::chrono::seconds(10));
    return *throttle;
}

std::string hostnameSetting(const char* key, const char* fallback) {
    auto value = Platform::UserDefaults::standard().stringForKey(key);
    return value && !value->empty() ? *value : std::string(fallback);
}

uint16_t portSetting(const char* key, uint16_t fallback) {
    const auto& defaults = Platform::UserDefaults::standard();
    if (!defaults.objectForKey(key)) return fallback;
    const int64_t value = defaults.integerForKey(key);
    return value >= 1 && value <= std::numeric_limits<uint16_t>::max() ? uint16_t(value) : fallback;
}

std::shared_ptr<QVTesselCom> tesselComWithHostnameSetting(const char* key, const char* fallback) {
    return std::make_shared<QVTesselCom>(hostnameSetting(key, fallback),
                                         portSetting(QVTesselStreamServerPortKey, QVTesselCom::defaultStreamServerPort),
                                         portSetting(QVTesselStreamClientPortKey, QVTesselCom::defaultStreamClientPort),
                                         portSetting(QVTesselDgramServerPortKey, QVTesselCom::defaultDgramServerPort),
                                         portSetting(QVTesselDgramClientPortKey, QVTesselCom::defaultDgramClientPort));
}

}  // namespace

std::shared_ptr<QVTesselCom> QVTesselCom::defaultTesselCom() { return westTesselCom(); }

std::shared_ptr<QVTesselCom> QVTesselCom::westTesselCom() {
    return tesselComWithHostnameSetting(QVTesselWestHostnameKey, defaultWestHostname);
}

std::shared_ptr<QVTesselCom> QVTesselCom::eastTesselCom() {
    return tesselComWithHostnameSetting(QVTesselEastHostnameKey, defaultEastHostname);
}

QVTesselCom::QVTesselCom(std::string hostname, uint16_t streamServerPort, uint16_t streamClientPort,
                         uint16_t dgramServerPort, uint16_t dgramClientPort)
    : hostname_(std::move(hostname)),
      streamServerPort_(streamServerPort),
      streamClientPort_(streamClientPort),
      dgramServerPort_(dgramServerPort),
      dgramClientPort_(dgramClientPort) {}

std::string QVTesselCom::hostname() const {
    std::lock_guard guard(lock_);
    return hostname_;
}
void QVTesselCom::setHostname(std::string hostname) {
    std::lock_guard guard(lock_);
    hostname_ = std::move(hostname);
}
uint16_t QVTesselCom::streamClientPort() const {
    std::lock_guard guard(lock_);
    return streamClientPort_;
}
void QVTesselCom::setStreamClientPort(uint16_t port) {
    std::lock_guard guard(lock_);
    streamClientPort_ = port;
}
uint16_t QVTesselCom::streamServerPort() const {
    std::lock_guard guard(lock_);
    return streamServerPort_;
}
void QVTesselCom::setStreamServerPort(uint16_t port) {
    std::lock_guard guard(lock_);
    streamServerPort_ = port;
}
uint16_t QVTesselCom::dgramClientPort() const {
    std::lock_guard guard(lock_);
    return dgramClientPort_;
}
void QVTesselCom::setDgramClientPort(uint16_t port) {
    std::lock_guard guard(lock_);
    dgramClientPort_ = port;
}
uint16_t QVTesselCom::dgramServerPort() const {
    std::lock_guard guard(lock_);
    return dgramServerPort_;
}
void QVTesselCom::setDgramServerPort(uint16_t port) {
    std::lock_guard guard(lock_);
    dgramServerPort_ = port;
}

std::shared_ptr<QVSocket> QVTesselCom::streamSocketForRole(int64_t role) const {
    if (role != QVPeerRoleServer && role != QVPeerRoleClient) return nullptr;
    return connectToHostDomainTypePort(hostname(), AF_INET, SOCK_STREAM,
                                       role == QVPeerRoleServer ? streamServerPort() : streamClientPort());
}

std::shared_ptr<QVSocket> QVTesselCom::dgramSocketForRole(int64_t role) const {
    if (role != QVPeerRoleServer && role != QVPeerRoleClient) return nullptr;
    return connectToHostDomainTypePort(hostname(), AF_INET, SOCK_DGRAM,
                                       role == QVPeerRoleServer ? dgramServerPort() : dgramClientPort());
}

std::shared_ptr<QVSocket> QVTesselCom::connectToHostDomainTypePort(const std::string& host, int domain, int type,
                                                                   uint16_t port) {
    addrinfo hints{};
    hints.ai_family = domain;
    hints.ai_socktype = type;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (const int failure = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); failure != 0) {
        connectLog().logError("getaddrinfo: %s\n", ::gai_strerror(failure));
        return nullptr;
    }
    std::shared_ptr<QVSocket> connected;
    for (const addrinfo* entry = list; entry && !connected; entry = entry->ai_next) {
        auto socket = QVSocket::socketWithDomainTypeProtocol(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
        if (!socket) continue;
        const std::string address = QVStringFromSockaddr(entry->ai_addr, entry->ai_addrlen).value_or("(null)");
        connectLog().logInfo("Conneting to: %@, %@", host, address);
        QVError error;
        if (socket->connectToSockaddrTimeoutError(entry->ai_addr, entry->ai_addrlen, connectTimeout, &error)) {
            connected = socket;
        } else {
            connectLog().logError("connect() to %@ failed %@", host, error);
            socket->close();
        }
    }
    ::freeaddrinfo(list);
    return connected;
}

std::string QVTesselCom::description() const {
    std::lock_guard guard(lock_);
    return "<QVTesselCom " + hostname_ + " stream " + std::to_string(streamServerPort_) + "/" +
           std::to_string(streamClientPort_) + " dgram " + std::to_string(dgramServerPort_) + "/" +
           std::to_string(dgramClientPort_) + ">";
}
