#include "QVConnectivityService.h"

#include "QVConnectivityTimekeeper.h"

#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVSocket.h>
#include <CorvexKit/QVSocketRunTime.h>
#include <CorvexKit/QVWriteData.h>

#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>

#include <exception>

const char QVConnectivityServiceIPv4InterfacesKey[] = "ipv4";
const char QVConnectivityServiceConnectedTimeKey[] = "ConnectedTime";
const char QVConnectivityServerInterfacesInfoKey[] = "QVConnectivityServerInterfacesInfo";
const char QVConnectivityServerInterfacesDateKey[] = "QVConnectivityServerInterfacesDate";

namespace {

// A peer's payload in a log line, cut short.
std::string shortDescription(const std::optional<Platform::Plist::Value>& payload) {
    constexpr size_t limit = 256;
    std::string text = payload ? payload->description() : std::string("(null)");
    if (text.size() > limit) text = text.substr(0, limit) + "...";
    return text;
}

Platform::RunLoop& pulseLoop() {
    return QVSocketRunTime::pulseThread().runLoop();
}

}  // namespace

QVConnectivityService::QVConnectivityService() = default;

QVConnectivityService::~QVConnectivityService() {
    std::lock_guard<std::mutex> guard(lock_);
    if (netConnectTimer_) netConnectTimer_->invalidate();
}

std::vector<std::shared_ptr<QVInterface>> QVConnectivityService::interfaces() const {
    std::lock_guard<std::mutex> guard(lock_);
    return interfaces_;
}

void QVConnectivityService::setInterfaces(std::vector<std::shared_ptr<QVInterface>> interfaces) {
    std::lock_guard<std::mutex> guard(lock_);
    interfaces_ = std::move(interfaces);
}

void QVConnectivityService::setNetConnectOperation(NetConnectOperation operation) {
    std::lock_guard<std::mutex> guard(lock_);
    netConnectOperation_ = std::move(operation);
}

void QVConnectivityService::setUserDefaults(Platform::UserDefaults& defaults) {
    std::lock_guard<std::mutex> guard(lock_);
    defaults_ = &defaults;
}

void QVConnectivityService::setTimekeeper(QVConnectivityTimekeeper& timekeeper) {
    std::lock_guard<std::mutex> guard(lock_);
    timekeeper_ = &timekeeper;
}

QVConnectivityTimekeeper& QVConnectivityService::timekeeper() const {
    std::lock_guard<std::mutex> guard(lock_);
    return timekeeper_ ? *timekeeper_ : QVConnectivityTimekeeper::sharedTimekeeper();
}

Platform::UserDefaults& QVConnectivityService::defaults() const {
    std::lock_guard<std::mutex> guard(lock_);
    return defaults_ ? *defaults_ : Platform::UserDefaults::standard();
}

std::optional<Platform::Plist::Dictionary> QVConnectivityService::serverInterfacesInfo() const {
    std::lock_guard<std::mutex> guard(lock_);
    return serverInterfacesInfo_;
}

std::optional<double> QVConnectivityService::serverInterfacesDate() const {
    std::lock_guard<std::mutex> guard(lock_);
    return serverInterfacesDate_;
}

uint64_t QVConnectivityService::netConnectAttemptCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return netConnectAttemptCount_;
}

bool QVConnectivityService::isNetConnectTimerPending() const {
    std::lock_guard<std::mutex> guard(lock_);
    return netConnectTimer_ && netConnectTimer_->isValid();
}

std::weak_ptr<QVConnectivityService> QVConnectivityService::weakSelf() {
    return std::static_pointer_cast<QVConnectivityService>(shared_from_this());
}

// The first network interface of the host's list.
std::shared_ptr<QVInterface> QVConnectivityService::netInterface() const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& interface : interfaces_) {
        if (interface && interface->isNetInterface()) return interface;
    }
    return nullptr;
}

bool QVConnectivityService::netIsConnected() const {
    auto interface = netInterface();
    return interface && interface->activeSession() != nullptr;
}

bool QVConnectivityService::netIsEnabled() const {
    auto interface = netInterface();
    return interface && interface->isEnabled();
}

std::map<std::string, std::string> QVConnectivityService::serverIPv4Addresses() const {
    return netIsEnabled() ? QVConnectivityIPv4Interfaces() : std::map<std::string, std::string>{};
}

Platform::Plist::Dictionary QVConnectivityService::interfacesInfoPayload(
    const std::map<std::string, std::string>& interfaces) {
    Platform::Plist::Dictionary ipv4;
    for (const auto& [name, address] : interfaces) ipv4.emplace(name, Platform::Plist::Value(address));
    Platform::Plist::Dictionary payload;
    payload.emplace(QVConnectivityServiceIPv4InterfacesKey, Platform::Plist::Value(std::move(ipv4)));
    return payload;
}

std::optional<std::vector<std::string>> QVConnectivityService::validServerAddresses(
    const Platform::Plist::Value& payload) {
    // What is kept and stored stays small: few entries, short texts, no nested containers.
    if (!payload.isDictionary() || payload.dictionary()->size() > maxInterfaces) return std::nullopt;
    const Platform::Plist::Value* ipv4 = payload.find(QVConnectivityServiceIPv4InterfacesKey);
    if (!ipv4 || !ipv4->isDictionary() || ipv4->dictionary()->size() > maxInterfaces) return std::nullopt;
    std::vector<std::string> addresses;
    for (const auto& [name, value] : *ipv4->dictionary()) {
        if (name.size() > maxNameLength) return std::nullopt;
        if (value.isDictionary() || value.array() || value.data()) return std::nullopt;
        if (!value.isString()) continue;
        // The longest dotted IPv4 text is 15 bytes; anything much longer is not an address.
        if (value.string()->size() > maxNameLength) return std::nullopt;
        addresses.push_back(*value.string());
    }
    return addresses;
}

void QVConnectivityService::didConnect() {
    if (role() == QVPeerRoleServer) serverSendInterfacesInfo();
    timekeeper().didConnect();
    sendTimekeeper();
}

void QVConnectivityService::didDisconnect() {
    if (role() == QVPeerRoleClient) {
        startNetConnectTimerIfNeeded();
        std::lock_guard<std::mutex> guard(lock_);
        netConnectAttemptCount_ = 0;
    }
    timekeeper().didDisconnect();
}

void QVConnectivityService::serverSendInterfacesInfo() {
    auto message = QVWriteData::writeDataWithPropertyList(Platform::Plist::Value(interfacesInfoPayload(serverIPv4Addresses())));
    QVError error;
    if (!message || !streamSendMessageTypeError(message, InterfacesInfoMessage, &error))
        QVLogError("interfaces send failed err: %@", error.description);
}

void QVConnectivityService::sendTimekeeper() {
    Platform::Plist::Dictionary payload;
    payload.emplace(QVConnectivityServiceConnectedTimeKey, Platform::Plist::Value(timekeeper().totalConnectedTime()));
    auto message = QVWriteData::writeDataWithPropertyList(Platform::Plist::Value(std::move(payload)));
    QVError error;
    if (!message || !streamSendMessageTypeError(message, TimekeeperMessage, &error))
        QVLogError("timekeeperMessage send failed err: %@", error.description);
}

void QVConnectivityService::streamDidReceiveMessageType(QVReadData& message, uint8_t type) {
    if (type == InterfacesInfoMessage) return didReceiveInterfacesInfoMessage(message);
    if (type == TimekeeperMessage) return didReceiveTimekeeperMessage(message);
}

void QVConnectivityService::didReceiveTimekeeperMessage(QVReadData& message) {
    if (message.dataNoCopy().size() > maxMessageLength) return;
    auto payload = message.propertyList();
    const Platform::Plist::Value* total = payload ? payload->find(QVConnectivityServiceConnectedTimeKey) : nullptr;
    if (!total || !(total->isReal() || total->isInteger())) return;
    if (auto minutes = total->doubleValue()) timekeeper().mergeReceivedConnectedTime(*minutes);
}

void QVConnectivityService::didReceiveInterfacesInfoMessage(QVReadData& message) {
    uint64_t suppressed = 0;
    if (role() != QVPeerRoleClient) {
        if (peerLog_.admit(&suppressed)) QVLogAssertText(false, "role == client", "Server should never receive a message");
        return;
    }
    std::optional<Platform::Plist::Value> payload;
    if (message.dataNoCopy().size() <= maxMessageLength) payload = message.propertyList();
    if (!payload || !payload->isDictionary() || !validServerAddresses(*payload)) {
        peerLog_.logError("Invalid serverInfo recv: %@", shortDescription(payload));
        return;
    }
    const double now = Platform::Clock::shared()->absoluteTime();
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!serverInterfacesInfo_ || Platform::Plist::Value(*serverInterfacesInfo_) != *payload) {
            serverInterfacesInfo_ = *payload->dictionary();
            netConnectAttemptCount_ = 0;
        }
        serverInterfacesDate_ = now;
    }
    auto& store = defaults();
    store.setObjectForKey(*payload, QVConnectivityServerInterfacesInfoKey);
    store.setObjectForKey(Platform::Plist::Value::date(now), QVConnectivityServerInterfacesDateKey);
    store.synchronize();
    startNetConnectTimerIfNeeded();
}

void QVConnectivityService::restoreNetConnectionFromLastSession() {
    if (role() != QVPeerRoleClient) return;
    auto& store = defaults();
    auto date = store.objectForKey(QVConnectivityServerInterfacesDateKey);
    auto storedDate = date ? date->dateValue() : std::nullopt;
    if (!storedDate || Platform::Clock::shared()->absoluteTime() - *storedDate > restoreMaxAge) return;
    auto info = store.objectForKey(QVConnectivityServerInterfacesInfoKey);
    if (!info || !info->isDictionary() || !validServerAddresses(*info)) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        serverInterfacesInfo_ = *info->dictionary();
        serverInterfacesDate_ = storedDate;
        netConnectAttemptCount_ = 0;
    }
    startNetConnectTimerIfNeeded();
}

bool QVConnectivityService::isClientForReconnect() const {
    const bool client = role() == QVPeerRoleClient;
    QVLogAssertText(client, "role == client", "Only client can recconnect");
    return client;
}

bool QVConnectivityService::isClientOnPulseThread() const {
    if (!isClientForReconnect()) return false;
    const bool onPulse = pulseLoop().isCurrent();
    QVLogAssertText(onPulse, "onPulseThread", "wrong thread");
    return onPulse;
}

void QVConnectivityService::startNetConnectTimerIfNeeded() {
    if (!isClientForReconnect()) return;
    auto weak = weakSelf();
    const bool connected = netIsConnected();
    pulseLoop().post([weak, connected] {
        if (auto self = weak.lock()) connected ? self->stopNetConnectTimerAux() : self->startNetConnectTimerAux();
    });
}

void QVConnectivityService::startNetConnectTimerAux() {
    if (!isClientOnPulseThread()) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (netConnectTimer_ && netConnectTimer_->isValid()) return;
    auto weak = weakSelf();
    netConnectTimer_ = pulseLoop().scheduleTimer(netConnectDelay, false, [weak](Platform::Timer&) {
        if (auto self = weak.lock()) self->netConnectTimerCallback();
    });
}

void QVConnectivityService::stopNetConnectTimerAux() {
    if (!isClientOnPulseThread()) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (netConnectTimer_) netConnectTimer_->invalidate();
    netConnectTimer_.reset();
}

void QVConnectivityService::netConnectTimerCallback() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        netConnectTimer_.reset();
    }
    try {
        performNetConnect();
    } catch (const std::exception& exception) {
        QVLogError("Exception: %@", exception.what());
    }
}

void QVConnectivityService::performNetConnect() {
    if (!isClientForReconnect()) return;
    auto interface = netInterface();
    if (!interface) {
        QVLogAssertText(false, "clientNetInterface != nil", "clientNetInterface is nil");
        return;
    }
    if (!interface->isEnabled() || interface->activeSession()) return;
    std::vector<std::string> addresses;
    NetConnectOperation operation;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (serverInterfacesInfo_) {
            if (auto valid = validServerAddresses(Platform::Plist::Value(*serverInterfacesInfo_))) addresses = *valid;
        }
        operation = netConnectOperation_;
    }
    if (addresses.empty() || !operation) return;
    auto weak = weakSelf();
    operation(addresses, [weak](bool success) {
        auto self = weak.lock();
        if (!self || success || self->netIsConnected()) return;
        self->throttleNetConnectAttemp();
    });
}

void QVConnectivityService::throttleNetConnectAttemp() {
    uint64_t count = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Counted up to the cap only: a late completion after giving up does not retry.
        if (netConnectAttemptCount_ >= maxNetConnectAttempts) return;
        count = ++netConnectAttemptCount_;
    }
    if (count < maxNetConnectAttempts) {
        QVLogError("FAIL: Throttling net-connect (#%d)...", count);
        auto weak = weakSelf();
        // The pulse loop always runs; the completion's own thread may have no loop running.
        pulseLoop().postAfter(netConnectRetryDelay, [weak] {
            if (auto self = weak.lock()) self->startNetConnectTimerIfNeeded();
        });
    } else {
        QVLogError("Connect FAIL, and will not try again");
    }
}
