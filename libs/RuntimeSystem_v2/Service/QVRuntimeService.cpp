#include <RuntimeSystem_v2/QVRuntimeService.h>
#include <RuntimeSystem_v2/QVRuntimeSystemSync.h>

#include <Analytics/NSDictionary+Analytics.h>
#include <CorvexFoundation/QVCompress.h>
#include <CorvexFoundation/QVFormat.h>
#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVPeerLogText.h>
#include <CorvexKit/QVWriteData.h>

#include <atomic>
#include <functional>
#include <vector>

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

namespace {

constexpr const char* kComponent = "RUNTIME";
constexpr const char* kVersionKey = "RuntimeServiceVersion";
std::atomic<Platform::RunLoop*> gSyncQueue{nullptr};

// Peer text for a log line, marked when it was cut.
std::string cut(std::string_view text) {
    auto line = QVPeerLogText(text);
    if (line.size() < text.size()) line += "…";
    return line;
}

std::string describe(const Value& value) {
    return cut(value.description());
}

// Enough of a received message for one log line: at most `budget` entries in all (a line is cut
// at QVPeerLogTextLimit characters anyway), so a huge message is never copied whole to be logged.
Value boundedCopy(const Value& value, size_t& budget);
Dictionary boundedCopy(const Dictionary& dictionary, size_t& budget) {
    Dictionary copy;
    for (const auto& [key, item] : dictionary) {
        if (budget == 0) {
            copy.emplace("…", Value("…"));
            break;
        }
        --budget;
        copy.emplace(key, boundedCopy(item, budget));
    }
    return copy;
}
Value boundedCopy(const Value& value, size_t& budget) {
    if (const auto* dictionary = value.dictionary()) return Value(boundedCopy(*dictionary, budget));
    if (const auto* array = value.array()) {
        Platform::Plist::Array copy;
        for (const Value& item : *array) {
            if (budget == 0) {
                copy.emplace_back("…");
                break;
            }
            --budget;
            copy.push_back(boundedCopy(item, budget));
        }
        return Value(std::move(copy));
    }
    return value;
}

std::string describeReceived(const Dictionary& message) {
    size_t budget = 256;
    return describe(Value(boundedCopy(message, budget)));
}

// The binary list of a message when it fits what a receiver decompresses.
std::optional<std::vector<uint8_t>> encodeFitting(const Value& message, size_t* size = nullptr) {
    auto bytes = Platform::Plist::writeBinary(message);
    if (size) *size = bytes ? bytes->size() : 0;
    if (!bytes || bytes->size() > kQVCompressMaxLength) return std::nullopt;
    return bytes;
}

// Most entries of one received message naming nothing this side has; the rest of such a message
// is not looked at.
constexpr size_t kMaxUnknownEntriesPerMessage = 256;

// The entries of one received message that name nothing here (a newer peer's, or a flood).
struct Unknown {
    size_t count = 0;
    std::string first;
    bool exhausted() const { return count >= kMaxUnknownEntriesPerMessage; }
};

// Entries the peer sent that this side takes: what it applies and what enters its mirror.
struct Received {
    Dictionary apply;
    Dictionary mirror;
    bool refused = false;   // an entry was refused for its owner (the peer must hear ours)
    bool malformed = false; // an entry of the wrong kind (logged, kept out of both)
};

// Splits a received system entry. The server role applies only tablet-owned entries and entries
// under a peer-writable subtree; nobody applies private or read-only entries or wrong kinds. A
// read-only entry, of any kind, only enters the mirror: the peer cannot take ours either, so
// nothing goes back.
void sortReceived(const QVRuntimeSystem& system, const Dictionary& entry, bool serverRole, bool peerWritable,
                  Received& out, Unknown& unknown,
                  const std::function<void(const std::string&, const Value&, const char*)>& refuse) {
    for (const auto& [identifier, value] : entry) {
        if (unknown.exhausted()) return;
        auto child = system.objectForIdentifier(identifier);
        if (!child) {
            if (!unknown.count++) unknown.first = identifier;
            continue;
        }
        const bool writable = peerWritable || child->isPeerWritable();
        if (auto childSystem = std::dynamic_pointer_cast<QVRuntimeSystem>(child)) {
            if (!value.isDictionary()) {
                refuse(identifier, value, "NSDictionary");
                out.malformed = true;
                continue;
            }
            Received inner;
            sortReceived(*childSystem, *value.dictionary(), serverRole, writable, inner, unknown, refuse);
            out.refused |= inner.refused;
            out.malformed |= inner.malformed;
            if (!inner.apply.empty() && !child->isReadOnly()) out.apply.emplace(identifier, Value(std::move(inner.apply)));
            if (!inner.mirror.empty()) out.mirror.emplace(identifier, Value(std::move(inner.mirror)));
            continue;
        }
        auto property = std::dynamic_pointer_cast<QVRuntimeProperty>(child);
        if (!property || property->truth() == QVRuntimePropertyTruthPrivate) continue;
        // Never applied, so of any kind: what the peer holds, for its verify to match.
        if (property->isReadOnly()) {
            out.mirror.emplace(identifier, value);
            continue;
        }
        if (!QVRuntimeSystem::isNilPlistPlaceholder(value)) {
            auto expected = property->plistValueClass();
            if (expected && !QVPlistIsKindOfClass(value, *expected)) {
                refuse(identifier, value, QVPlistClassName(*expected));
                out.malformed = true;
                continue;
            }
        }
        out.mirror.emplace(identifier, value);
        const bool ownerAllows = !serverRole || writable || property->truth() == QVRuntimePropertyTruthClient;
        if (ownerAllows) out.apply.emplace(identifier, value);
        else out.refused = true;
    }
}

}  // namespace

std::shared_ptr<QVRuntimeService> QVRuntimeService::serverServiceWithChannelSystem(
    std::shared_ptr<QVChannel> channel, std::shared_ptr<QVRuntimeSystem> system) {
    return initWithChannelSystemRole(std::move(channel), std::move(system), QVPeerRoleServer);
}

std::shared_ptr<QVRuntimeService> QVRuntimeService::clientServiceWithChannelSystem(
    std::shared_ptr<QVChannel> channel, std::shared_ptr<QVRuntimeSystem> system) {
    return initWithChannelSystemRole(std::move(channel), std::move(system), QVPeerRoleClient);
}

std::shared_ptr<QVRuntimeService> QVRuntimeService::initWithChannelSystemRole(std::shared_ptr<QVChannel> channel,
                                                                              std::shared_ptr<QVRuntimeSystem> system,
                                                                              int64_t role) {
    QVLogAssert(system != nullptr, "system is nil");
    QVLogAssert(role == QVPeerRoleServer || role == QVPeerRoleClient, "wrong role");
    // The system and truth are in place before the base may queue didConnect.
    auto service = QVService::serviceWithChannelRole<QVRuntimeService>(std::move(channel), role, system, role);
    if (system) system->addObserver(service);
    return service;
}

QVRuntimeService::QVRuntimeService(std::shared_ptr<QVRuntimeSystem> system, int64_t role)
    : system_(std::move(system)),
      truth_(role == QVPeerRoleServer ? QVRuntimePropertyTruthServer : QVRuntimePropertyTruthClient),
      turns_(QVRunLoopTurns::make(syncQueue(), QVRuntimeServiceMaxWaitingMessages, QVRuntimeServiceTurnBudget)) {}

QVRuntimeService::~QVRuntimeService() {
    if (syncTimer_) syncTimer_->invalidate();
    if (system_) system_->removeObserver(static_cast<const QVRuntimeObjectObserver*>(this));
}

Platform::RunLoop& QVRuntimeService::syncQueue() {
    auto* queue = gSyncQueue.load();
    return queue ? *queue : Platform::RunLoop::main();
}

void QVRuntimeService::setSyncQueue(Platform::RunLoop& queue) {
    gSyncQueue.store(&queue);
}

Dictionary QVRuntimeService::remoteSystemState() const {
    std::lock_guard<std::mutex> guard(mirrorLock_);
    return remoteSystemState_;
}

void QVRuntimeService::setRemoteSystemState(Dictionary state) {
    std::lock_guard<std::mutex> guard(mirrorLock_);
    remoteSystemState_ = std::move(state);
}

void QVRuntimeService::setDidReceiveInit(bool received) {
    if (!runOnSyncQueue([received](QVRuntimeService& service) { service.setDidReceiveInit(received); })) return;
    didReceiveInit_.store(received);
}

std::shared_ptr<QVRuntimeService> QVRuntimeService::self() {
    return std::static_pointer_cast<QVRuntimeService>(shared_from_this());
}

bool QVRuntimeService::runOnSyncQueue(std::function<void(QVRuntimeService&)> work) {
    auto& queue = syncQueue();
    if (queue.isCurrent()) return true;
    std::weak_ptr<QVRuntimeService> weak = self();
    turns_->add([weak, work = std::move(work)] {
        if (auto service = weak.lock()) work(*service);
    });
    return false;
}

void QVRuntimeService::didConnect() {
    QVService::didConnect();
    sendInit();
}

void QVRuntimeService::didDisconnect() {
    QVService::didDisconnect();
    setDidReceiveInit(false);
}

void QVRuntimeService::sendInit() {
    if (!runOnSyncQueue([](QVRuntimeService& service) { service.sendInit(); })) return;
    if (!system_) return;
    setRemoteSystemState(networkPlistRepresentationForPropertyTruth(*system_, 0).value_or(Dictionary{}));
    // A sync scheduled before the connect does nothing now; diffs wait for the peer's init.
    syncPending_.store(false);
    if (syncTimer_) syncTimer_->invalidate();
    auto own = networkPlistRepresentationForPropertyTruth(*system_, truth());
    if (!own) return;
    QVError error;
    if (!sendSplit(QVRuntimeServiceMessageTypeInit, *own, false, nullptr, &error))
        QVLogError("Send initMessageData failed: %@", error.description);
}

void QVRuntimeService::streamDidReceiveMessageType(QVReadData& message, uint8_t type) {
    // Decoded here, on the receive thread; the read data is gone after this call.
    didReceivePlistType(message.propertyList(), type);
}

void QVRuntimeService::didReceivePlistType(std::optional<Value> plist, uint8_t type) {
    uint64_t suppressed = 0;
    // A payload that did not decode was logged by the reader.
    if (!plist) return;
    if (!plist->isDictionary()) {
        if (peerLog_.admit(&suppressed))
            QVLogAssertionFailure("[plist isKindOfClass:[NSDictionary class]]", __func__, __FILE__, __LINE__,
                                  "Expected to receive NSDictionary plist");
        return;
    }
    if (type < QVRuntimeServiceMessageTypeInit || type > QVRuntimeServiceMessageTypeVerify) {
        if (peerLog_.admit(&suppressed))
            QVLogAssertionFailure("NO", __func__, __FILE__, __LINE__,
                                  QVStringWithFormat("Unknown message type: %@", int(type)));
        return;
    }
    // Messages handled since the last one came are freed here, not on the sync queue: the
    // receive thread made them.
    std::vector<std::shared_ptr<Dictionary>> handled;
    {
        std::lock_guard guard(handledLock_);
        handled.swap(handled_);
    }
    handled.clear();
    auto message = std::make_shared<Dictionary>(std::move(*plist->dictionary()));
    auto handle = [message, type](QVRuntimeService& service) {
        switch (type) {
        case QVRuntimeServiceMessageTypeInit: service.handleInit(*message); break;
        case QVRuntimeServiceMessageTypeSync: service.handleDiff(*message); break;
        default: service.handleVerify(*message); break;
        }
        service.handledMessages_.fetch_add(1);
        std::lock_guard guard(service.handledLock_);
        service.handled_.push_back(message);
    };
    if (syncQueue().isCurrent()) {
        handle(*this);
        return;
    }
    // The receive thread waits while the sync queue is behind: the lane, not memory, holds the rest.
    std::weak_ptr<QVRuntimeService> weak = self();
    const bool roomy = turns_->addWaiting(
        [weak, handle = std::move(handle)] {
            if (auto service = weak.lock()) handle(*service);
        },
        QVRuntimeServiceReceivePatience);
    if (!roomy) peerLog_.logError("Runtime messages wait for the sync queue beyond %d", QVRuntimeServiceMaxWaitingMessages);
}

bool QVRuntimeService::applyReceived(const Dictionary& message, const char* what) {
    if (!system_) return false;
    uint64_t suppressed = 0;
    if (receivedLog_.admit(&suppressed))
        QVComponentLog(kComponent, what, role(), describeReceived(message));
    auto entry = message.find(system_->identifier());
    if (entry == message.end()) return false;
    if (!entry->second.isDictionary()) {
        peerLog_.logError("Runtime message holds %@ of class %@, expected NSDictionary", system_->identifier(),
                          QVPlistValueClassName(entry->second));
        return false;
    }
    Received received;
    Unknown unknown;
    bool logged = false;
    sortReceived(*system_, *entry->second.dictionary(), role() == QVPeerRoleServer, system_->isPeerWritable(),
                 received, unknown, [&](const std::string& identifier, const Value& value, const char* expected) {
                     // One line per message, however many entries are wrong.
                     if (logged) return;
                     logged = true;
                     peerLog_.logError("Refused runtime entry %@ of class %@, expected %@", cut(identifier),
                                       QVPlistValueClassName(value), expected);
                 });
    // One line per message, however many entries name nothing here.
    if (unknown.count)
        peerLog_.logError("Ignored %d unknown runtime entries, the first: %@%@", unknown.count, cut(unknown.first),
                          unknown.exhausted() ? ", and the rest of the message" : "");
    // What the applied entries hold here afterwards goes into the mirror, not what was sent: where
    // applying gives another form (a default placeholder with no default element here, another
    // default here), the peer's value is not echoed back, or two such sides would go on for ever.
    Dictionary held;
    if (!received.apply.empty()) {
        system_->updateObjectPlistValues(Value(received.apply));
        held = networkPlistRepresentationOfEntries(*system_, received.apply);
    }
    {
        std::lock_guard<std::mutex> guard(mirrorLock_);
        updateRemoteSystemStateWithSyncDiff(*system_, remoteSystemState_, received.mirror);
        if (!held.empty()) updateRemoteSystemStateWithSyncDiff(*system_, remoteSystemState_, held);
    }
    // The peer holds values this side owns: they go back within one window.
    if (received.refused && didReceiveInit()) setNeedsSyncronize();
    return true;
}

void QVRuntimeService::handleInit(const Dictionary& message) {
    applyReceived(message, "%@ received init plist: %@");
    didReceiveInit_.store(true);
    setNeedsSyncronize();
}

void QVRuntimeService::handleDiff(const Dictionary& message) {
    applyReceived(message, "%@ received plist diff: %@");
}

void QVRuntimeService::handleVerify(const Dictionary& message) {
    std::optional<Dictionary> diff;
    {
        std::lock_guard<std::mutex> guard(mirrorLock_);
        diff = dictionaryByDiffingWith(remoteSystemState_, message);
    }
    if (!diff) return;
    uint64_t suppressed = 0;
    if (peerLog_.admit(&suppressed))
        QVLogError("peer states are not in sync, diff: %@", describe(Value(std::move(*diff))));
    setNeedsSyncronize();
}

void QVRuntimeService::runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>& object) {
    if (!channel() || !channel()->isConnected() || object.get() != system_.get()) return;
    setNeedsSyncronize();
}

void QVRuntimeService::setNeedsSyncronize() {
    if (!runOnSyncQueue([](QVRuntimeService& service) { service.setNeedsSyncronize(); })) return;
    if (!channel() || !channel()->isConnected() || !didReceiveInit() || syncPending()) return;
    syncPending_.store(true);
    std::weak_ptr<QVRuntimeService> weak = self();
    syncTimer_ = syncQueue().scheduleTimer(syncInterval, false, [weak](Platform::Timer&) {
        auto service = weak.lock();
        if (!service || !service->syncPending()) return;
        service->syncronize();
        service->syncPending_.store(false);
    });
}

void QVRuntimeService::syncronize() {
    if (!runOnSyncQueue([](QVRuntimeService& service) { service.syncronize(); })) return;
    if (!system_ || !channel() || !channel()->isConnected() || !didReceiveInit()) return;
    std::optional<Dictionary> diff;
    {
        // Compared in place: a sync with nothing to send costs no copy of the mirror.
        std::lock_guard<std::mutex> guard(mirrorLock_);
        diff = syncDiffForRemoteSystemState(*system_, remoteSystemState_, truth());
    }
    if (!diff) return;
    QVComponentLog(kComponent, "%@ syncronizing plist diff: %@", role(), describe(Value(*diff)));
    bool anySent = false;
    QVError error;
    const bool ok = sendSplit(QVRuntimeServiceMessageTypeSync, *diff, false,
                              [&](const Dictionary& part) {
                                  anySent = true;
                                  std::lock_guard<std::mutex> guard(mirrorLock_);
                                  updateRemoteSystemStateWithSyncDiff(*system_, remoteSystemState_, part);
                              },
                              &error);
    if (!ok) {
        QVLogError("Sync failed: %@", error.description);
        return;
    }
    if (!anySent) return;
    QVComponentLog(kComponent, "Sync successful");
    if (!sendSplit(QVRuntimeServiceMessageTypeVerify, remoteSystemState(), true, nullptr, &error))
        QVLogError("send verify failed: %@", error.description);
}

bool QVRuntimeService::sendSplit(uint8_t type, const Dictionary& root, bool bare,
                                 const std::function<void(const Dictionary&)>& sent, QVError* error) {
    const std::string rootIdentifier = system_->identifier();
    auto message = [&](const Dictionary& part) {
        if (bare) return Value(part);
        return Value(Dictionary{{kVersionKey, Value(runtimeServiceVersion)}, {rootIdentifier, Value(part)}});
    };
    auto send = [&](const Dictionary& part, const std::vector<uint8_t>& bytes) {
        auto compressed = QVCompress(bytes);
        auto data = compressed.empty() ? nullptr : QVWriteData::writeDataWithData(compressed);
        if (!data || !streamSendMessageTypeError(data, type, error)) {
            if (error && error->description.empty()) *error = QVError{"QVRuntimeService", 1, "message not sent"};
            return false;
        }
        sentMessages_.fetch_add(1);
        if (sent) sent(part);
        return true;
    };
    using Nest = std::function<Dictionary(Dictionary)>;
    // Parts of one level: the whole when it fits, else its entries packed greedily; an entry too
    // large alone is split along its system, or refused when it is a single property.
    std::function<bool(const QVRuntimeSystem&, const Dictionary&, const Nest&)> split =
        [&](const QVRuntimeSystem& system, const Dictionary& level, const Nest& nest) -> bool {
        if (auto bytes = encodeFitting(message(nest(level)))) return send(nest(level), *bytes);
        Dictionary current;
        std::optional<std::vector<uint8_t>> currentBytes;
        for (const auto& [identifier, entry] : level) {
            Dictionary one{{identifier, entry}};
            size_t size = 0;
            if (auto alone = encodeFitting(message(nest(one)), &size)) {
                Dictionary trial = current;
                trial.emplace(identifier, entry);
                if (auto bytes = encodeFitting(message(nest(trial)))) {
                    current = std::move(trial);
                    currentBytes = std::move(bytes);
                } else {
                    if (!send(nest(current), *currentBytes)) return false;
                    current = std::move(one);
                    currentBytes = std::move(alone);
                }
                continue;
            }
            auto child = std::dynamic_pointer_cast<QVRuntimeSystem>(system.objectForIdentifier(identifier));
            if (child && entry.isDictionary()) {
                Nest inner = [&nest, id = identifier](Dictionary part) {
                    return nest(Dictionary{{id, Value(std::move(part))}});
                };
                if (!split(*child, *entry.dictionary(), inner)) return false;
            } else {
                QVLogError("Runtime property %@ of %lu bytes is too large to send", identifier, uint64_t(size));
            }
        }
        return current.empty() || send(nest(current), *currentBytes);
    };
    return split(*system_, root, [](Dictionary part) { return part; });
}
