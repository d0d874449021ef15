#include "QVStateService.h"

#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVPeerLogText.h>
#include <CorvexKit/QVWriteData.h>

#include <set>
#include <string_view>
#include <utility>

using Platform::Plist::Array;
using Platform::Plist::Dictionary;
using Platform::Plist::Value;

namespace {

// Bound on the unknown protocol names remembered per connection; beyond it the throttle alone
// bounds the lines.
constexpr size_t kMaxLoggedUnknownProtocols = 256;
// Most protocol names read from one received message (a peer vends a handful); the rest of a
// message that names more is not looked at.
constexpr size_t kMaxProtocolsPerMessage = 64;

}  // namespace

QVStateService::~QVStateService() {
    std::lock_guard guard(vendedSpinLock_);
    observations_.clear();
}

// --- Vending ---

bool QVStateService::vendState(const std::shared_ptr<QVVendableState>& state) {
    if (!state) return vendStateWithProtocol(state, nullptr);
    const std::string name = state->className() + "Protocol";
    auto protocol = QVStateProtocols::protocolForName(name);
    QVLogAssert(protocol, "Unable to find protocol `%@`", name);
    return vendStateWithProtocol(state, protocol);
}

bool QVStateService::vendStateWithProtocol(const std::shared_ptr<QVVendableState>& state,
                                           const std::shared_ptr<const QVStateProtocol>& protocol) {
    if (!state) {
        QVLogError("%@ not a subclass of %@", "(null)", "QVVendableState");
        return false;
    }
    if (!protocol || !state->conformsToProtocol(protocol->name)) {
        QVLogError("%@ doesnt conform to protocol: %@", state->className(), protocol ? protocol->name : "(null)");
        return false;
    }
    {
        std::lock_guard guard(vendedSpinLock_);
        if (vendedDictionary_.count(protocol->name)) {
            QVLogError("state(%@) exists already", protocol->name);
        } else {
            vendedDictionary_[protocol->name] = state;
            std::weak_ptr<QVStateService> weak = std::static_pointer_cast<QVStateService>(shared_from_this());
            for (const std::string& property : state->vendedProperties())
                observations_.push_back(state->addObserverForKey(property, [weak](const std::string&) {
                    if (auto self = weak.lock()) self->setNeedsSyncronize();
                }));
        }
    }
    setNeedsSyncronize();
    return true;
}

std::shared_ptr<QVRemoteState> QVStateService::remoteStateForProtocol(const std::shared_ptr<const QVStateProtocol>& protocol) {
    if (!protocol) return nullptr;
    std::lock_guard guard(remoteSpinLock_);
    auto& remote = remoteDictionary_[protocol->name];
    if (!remote) remote = std::make_shared<QVRemoteState>(protocol);
    return remote;
}

Platform::RunLoop& QVStateService::syncQueue() const {
    std::lock_guard guard(queueLock_);
    return *syncQueue_;
}

void QVStateService::setSyncQueue(Platform::RunLoop& queue) {
    std::lock_guard guard(queueLock_);
    syncQueue_ = &queue;
}

// --- Synchronising ---

void QVStateService::setNeedsSyncronize() {
    {
        std::lock_guard guard(syncronizeSpinLock_);
        if (needsSyncronize_) return;
        needsSyncronize_ = true;
    }
    std::weak_ptr<QVStateService> weak = std::static_pointer_cast<QVStateService>(shared_from_this());
    syncQueue().postAfter(QVStateServiceSyncDelay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard guard(self->syncronizeSpinLock_);
            if (!self->needsSyncronize_) {
                QVLogInfo("skip syncronized, already done");
                return;
            }
            self->needsSyncronize_ = false;
        }
        // Not under the lock: a getter read for the snapshot may announce a change, which asks
        // for the next sync from inside this one.
        self->syncronize();
    });
}

std::map<std::string, Dictionary> QVStateService::vendedStatesSnapshotDictionary() const {
    std::lock_guard guard(vendedSpinLock_);
    std::map<std::string, Dictionary> snapshot;
    for (const auto& [name, state] : vendedDictionary_) snapshot[name] = state->snapshotDictionary();
    return snapshot;
}

std::vector<std::shared_ptr<QVVendableState>> QVStateService::allVendedStates() const {
    std::lock_guard guard(vendedSpinLock_);
    std::vector<std::shared_ptr<QVVendableState>> states;
    for (const auto& [name, state] : vendedDictionary_) states.push_back(state);
    return states;
}

void QVStateService::syncronize() {
    if (!channel() || !channel()->isConnected()) {
        QVLogInfo("channel not connected, skip sync");
        return;
    }
    auto snapshot = vendedStatesSnapshotDictionary();
    Dictionary updates;
    std::optional<Dictionary> removals;
    if (!pastSyncronizedDict_) {
        for (const auto& [name, properties] : snapshot) updates[name] = Value(properties);
    } else {
        removals.emplace();
        for (const auto& [name, properties] : snapshot) {
            auto pastEntry = pastSyncronizedDict_->find(name);
            const Dictionary empty;
            const Dictionary& past = pastEntry == pastSyncronizedDict_->end() ? empty : pastEntry->second;
            Dictionary changed;
            for (const auto& [property, value] : properties) {
                auto before = past.find(property);
                if (before == past.end() || !(before->second == value)) changed[property] = value;
            }
            Array removed;
            for (const auto& [property, value] : past)
                if (!properties.count(property)) removed.push_back(Value(property));
            if (!changed.empty()) updates[name] = Value(std::move(changed));
            if (!removed.empty()) (*removals)[name] = Value(std::move(removed));
        }
    }
    if (!updates.empty() || (removals && !removals->empty())) {
        // A message that did not leave keeps the past snapshot, so the next one repeats it.
        if (!sendUpdatesRemoveProperties(updates, removals)) return;
    }
    pastSyncronizedDict_ = std::move(snapshot);
}

bool QVStateService::sendUpdatesRemoveProperties(const Dictionary& updates, const std::optional<Dictionary>& removals) {
    Dictionary syncInfo{{"u", Value(updates)}};
    if (removals) syncInfo["r"] = Value(*removals);
    auto data = QVWriteData::writeDataWithPropertyList(Value(std::move(syncInfo)));
    QVLogAssertText(data, "wdata", "syncInfo couldnt be serialized, is it in a proper plist format?");
    return data && streamSendMessageTypeError(data, QVStateServiceMessageTypeSync);
}

// --- Connection ---

void QVStateService::didConnect() {
    {
        std::lock_guard guard(remoteSpinLock_);
        unknownProtocolsLogged_.clear();
    }
    setNeedsSyncronize();
    std::weak_ptr<QVStateService> weak = std::static_pointer_cast<QVStateService>(shared_from_this());
    Platform::RunLoop::main().post([weak] {
        if (auto self = weak.lock()) self->trackAnalytics();
    });
}

void QVStateService::didDisconnect() {
    std::lock_guard guard(syncronizeSpinLock_);
    pastSyncronizedDict_.reset();
}

void QVStateService::trackAnalytics() {
    for (const auto& state : allVendedStates()) state->trackAnalytics();
}

// --- Receiving ---

void QVStateService::streamDidReceiveMessageType(QVReadData& message, uint8_t type) {
    if (type != QVStateServiceMessageTypeSync) return;
    auto plist = message.propertyListLoggingTo(peerLog_);
    if (!plist) return;
    if (!plist->isDictionary()) {
        peerLog_.logError("Sync message ignored, not a dictionary: %@", QVPeerLogText(plist->description()));
        return;
    }
    const Value* u = plist->find("u");
    const Value* r = plist->find("r");
    if (u && !u->isDictionary()) {
        peerLog_.logError("Sync message ignored, \"u\" is not a dictionary: %@", QVPeerLogText(u->description()));
        u = nullptr;
    }
    if (r && !r->isDictionary()) {
        peerLog_.logError("Sync message ignored, \"r\" is not a dictionary: %@", QVPeerLogText(r->description()));
        r = nullptr;
    }
    std::set<std::string_view> names;
    size_t named = 0;
    for (const Value* part : {u, r}) {
        if (!part) continue;
        named += part->dictionary()->size();
        for (const auto& [name, value] : *part->dictionary()) {
            if (names.size() == kMaxProtocolsPerMessage) break;
            names.insert(name);
        }
    }
    if (named > kMaxProtocolsPerMessage && names.size() == kMaxProtocolsPerMessage)
        peerLog_.logError("Sync message names %d protocols; only %d are read", named, kMaxProtocolsPerMessage);
    for (std::string_view name : names) {
        const std::string key(name);
        applyProtocolEntry(key, u ? u->find(key) : nullptr, r ? r->find(key) : nullptr);
    }
}

void QVStateService::applyProtocolEntry(const std::string& name, const Value* updates, const Value* removals) {
    auto protocol = QVStateProtocols::protocolForName(name);
    if (!protocol) {
        bool first = false;
        {
            std::lock_guard guard(remoteSpinLock_);
            if (unknownProtocolsLogged_.size() < kMaxLoggedUnknownProtocols)
                first = unknownProtocolsLogged_.insert(name).second;
        }
        uint64_t suppressed = 0;
        if (first && unknownProtocolLog_.admit(&suppressed))
            QVLogAssertionFailure("protocol", __func__, __FILE__, __LINE__,
                                  QVStringWithFormat("Failure to load protocol: %@", QVPeerLogText(name)));
        return;
    }
    // Entries of the wrong kind are dropped.
    if (updates && !updates->isDictionary()) {
        peerLog_.logError("Update of %@ ignored, not a dictionary", QVPeerLogText(name));
        updates = nullptr;
    }
    std::vector<std::string> removed;
    if (removals) {
        const Array* list = removals->array();
        if (!list) peerLog_.logError("Removal of %@ ignored, not an array", QVPeerLogText(name));
        for (size_t i = 0; list && i < list->size(); ++i)
            if (const std::string* property = (*list)[i].string()) removed.push_back(*property);
    }
    if (!updates && removed.empty()) return;
    remoteStateForProtocol(protocol)->syncWithUpdatePropertiesRemoveProperties(
        updates ? *updates->dictionary() : Dictionary{}, removed);
}
