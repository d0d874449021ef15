#include "QVUserDefaultsService.h"


#include <CorvexFoundation/QVGeometry.h>
#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVPeerLogText.h>
#include <CorvexKit/QVWriteData.h>

#include <Platform/Base/RunLoop.h>
#include <Platform/Base/UserDefaults.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

using Platform::Plist::Array;
using Platform::Plist::Dictionary;
using Platform::Plist::Value;

namespace {

constexpr const char* kComponent = "PREFS";

std::optional<double> numberOf(const std::optional<Value>& value) {
    return value ? value->doubleValue() : std::nullopt;
}

// What a waiting received value costs: its text and data, and a fixed amount per object.
constexpr size_t kObjectBytes = 16;
size_t approximateBytes(const Value& value);
size_t approximateBytes(const Dictionary& dictionary) {
    size_t bytes = kObjectBytes;
    for (const auto& [key, item] : dictionary) bytes += kObjectBytes + key.size() + approximateBytes(item);
    return bytes;
}
size_t approximateBytes(const Value& value) {
    if (const auto* dictionary = value.dictionary()) return approximateBytes(*dictionary);
    size_t bytes = kObjectBytes;
    if (const auto* text = value.string()) bytes += text->size();
    else if (const auto* data = value.data()) bytes += data->size();
    else if (const auto* array = value.array())
        for (const Value& item : *array) bytes += approximateBytes(item);
    return bytes;
}
size_t changeBytes(const std::string& key, const std::optional<Value>& value) {
    return kObjectBytes + key.size() + (value ? approximateBytes(*value) : 0);
}

void applyChange(Dictionary& prefs, const std::string& key, const std::optional<Value>& value) {
    if (value) prefs[key] = *value;
    else prefs.erase(key);
}

// When the waiting changes together would outgrow the container, the first ones in arrival order
// are tried one by one; the rest are refused.
constexpr size_t kChangesTriedOneByOne = 32;

}  // namespace

const Value& QVUserDefaultsService::nullPlaceholder() {
    static const Value* placeholder = new Value(Dictionary{{"nu", Value("ll")}});
    return *placeholder;
}

Dictionary QVUserDefaultsService::prefs() const {
    return Platform::UserDefaults::standard().dictionaryForKey(containerKey()).value_or(Dictionary{});
}

std::optional<Value> QVUserDefaultsService::factoryDefaultObjectForKey(const std::string& key) const {
    const Dictionary defaults = factoryDefaults();
    auto found = defaults.find(key);
    if (found == defaults.end()) return std::nullopt;
    return found->second;
}

std::optional<Value> QVUserDefaultsService::objectForKey(const std::string& key) const {
    const Dictionary stored = prefs();
    auto found = stored.find(key);
    if (found == stored.end()) return factoryDefaultObjectForKey(key);
    if (found->second == nullPlaceholder()) return std::nullopt;
    return found->second;
}

bool QVUserDefaultsService::setObjectForKey(const std::optional<Value>& value, const std::string& key) {
    return setObjectForKeySend(value, key, true);
}

bool QVUserDefaultsService::removeObjectForKey(const std::string& key) {
    return removeObjectForKeySend(key, true);
}

// --- Typed forms ---

int64_t QVUserDefaultsService::integerForKey(const std::string& key) const {
    auto value = objectForKey(key);
    return value ? value->int64Value().value_or(0) : 0;
}

float QVUserDefaultsService::floatForKey(const std::string& key) const {
    return static_cast<float>(numberOf(objectForKey(key)).value_or(0));
}

double QVUserDefaultsService::doubleForKey(const std::string& key) const {
    return numberOf(objectForKey(key)).value_or(0);
}

bool QVUserDefaultsService::boolForKey(const std::string& key) const {
    auto value = objectForKey(key);
    return value ? value->boolValue().value_or(false) : false;
}

bool QVUserDefaultsService::setIntegerForKey(int64_t value, const std::string& key) {
    return setObjectForKey(Value(value), key);
}

bool QVUserDefaultsService::setFloatForKey(float value, const std::string& key) {
    return setObjectForKey(Value(value), key);
}

bool QVUserDefaultsService::setDoubleForKey(double value, const std::string& key) {
    return setObjectForKey(Value(value), key);
}

bool QVUserDefaultsService::setBoolForKey(bool value, const std::string& key) {
    return setObjectForKey(Value(value), key);
}

Platform::Rect QVUserDefaultsService::rectForKey(const std::string& key) const {
    auto value = objectForKey(key);
    return value && value->string() ? QVRectFromString(*value->string()) : Platform::Rect{};
}

Platform::Size QVUserDefaultsService::sizeForKey(const std::string& key) const {
    auto value = objectForKey(key);
    return value && value->string() ? QVSizeFromString(*value->string()) : Platform::Size{};
}

Platform::Point QVUserDefaultsService::pointForKey(const std::string& key) const {
    auto value = objectForKey(key);
    return value && value->string() ? QVPointFromString(*value->string()) : Platform::Point{};
}

bool QVUserDefaultsService::setRectForKey(Platform::Rect value, const std::string& key) {
    return setObjectForKey(Value(QVStringFromRect(value)), key);
}

bool QVUserDefaultsService::setSizeForKey(Platform::Size value, const std::string& key) {
    return setObjectForKey(Value(QVStringFromSize(value)), key);
}

bool QVUserDefaultsService::setPointForKey(Platform::Point value, const std::string& key) {
    return setObjectForKey(Value(QVStringFromPoint(value)), key);
}

bool QVUserDefaultsService::setPlistableObjectForKey(const QVPlistable* object, const std::string& key) {
    return setObjectForKey(object ? object->plist() : std::nullopt, key);
}

// --- Keys ---

std::string QVUserDefaultsService::keyFromGetter(std::string_view selector) {
    return std::string(selector);
}

std::string QVUserDefaultsService::keyFromSetter(std::string_view selector) {
    if (selector.starts_with("set")) selector.remove_prefix(3);
    if (selector.ends_with(":")) selector.remove_suffix(1);
    std::string key(selector);
    if (!key.empty()) key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    return key;
}

bool QVUserDefaultsService::isLocalKey(const std::string& key) const {
    if (role() == QVPeerRoleServer) return key.starts_with("server");
    if (role() == QVPeerRoleClient) return key.starts_with("client");
    return false;
}

// --- Storing ---

bool QVUserDefaultsService::storePrefs(const Dictionary& prefs) {
    if (!fitsContainer(prefs)) {
        peerLog_.logError("%@ refused a change: the preferences would outgrow one message (at most %d bytes)",
                          className(), QVUserDefaultsServiceMaxContainerBytes);
        return false;
    }
    willChangePrefs();
    auto& defaults = Platform::UserDefaults::standard();
    defaults.setObjectForKey(Value(prefs), containerKey());
    defaults.synchronize();
    didChangePrefs();
    return true;
}

bool QVUserDefaultsService::setObjectForKeySend(const std::optional<Value>& value, const std::string& key, bool send) {
    const Value stored = value.value_or(nullPlaceholder());
    Dictionary changed = prefs();
    changed[key] = stored;
    if (!storePrefs(changed)) return false;
    if (!send) return true;
    if (isLocalKey(key)) {
        QVComponentLog(kComponent, "will not sync key: %@", key);
        return true;
    }
    if (!channel() || !channel()->isConnected()) {
        QVComponentLog(kComponent, "Not connected, will send on connect");
        return true;
    }
    const Value message(Dictionary{{key, stored}});
    auto data = QVWriteData::writeDataWithPropertyList(message);
    if (data) QVComponentLog(kComponent, "Set wdata.length: %d", data->length());
    if (!data || !streamSendMessageTypeError(data, QVPreferencesMessageTypeSet))
        QVLogError("failed to send set command : %@", QVPeerLogValue(&message));
    return true;
}

bool QVUserDefaultsService::removeObjectForKeySend(const std::string& key, bool send) {
    Dictionary changed = prefs();
    changed.erase(key);
    if (!storePrefs(changed)) return false;
    if (!send || isLocalKey(key)) return true;
    const Value message(Array{Value(key)});
    auto data = QVWriteData::writeDataWithPropertyList(message);
    if (!data || !streamSendMessageTypeError(data, QVPreferencesMessageTypeRemove))
        QVLogError("failed to send set command : %@", QVPeerLogValue(&message));
    return true;
}

// --- Change notices ---

void QVUserDefaultsService::willChangePrefs() {
    oldPrefsTransactionCache_ = prefs();
}

void QVUserDefaultsService::didChangePrefs() {
    const Dictionary before = oldPrefsTransactionCache_.value_or(Dictionary{});
    const Dictionary after = prefs();
    std::set<std::string> keys;
    for (const auto& [key, value] : before) keys.insert(key);
    for (const auto& [key, value] : after) keys.insert(key);
    for (const std::string& key : keys) {
        auto was = before.find(key);
        auto now = after.find(key);
        const Value* wasValue = was == before.end() ? nullptr : &was->second;
        const Value* nowValue = now == after.end() ? nullptr : &now->second;
        if (wasValue && nowValue && *wasValue == *nowValue) continue;
        willChangeValueForKey(key);
        uint64_t suppressed = 0;
        if (changeLog_.admit(&suppressed)) {
            if (suppressed) QVComponentLog(kComponent, "%d similar lines suppressed", suppressed);
            QVComponentLog(kComponent, "Pref: %@ was:`%@` is now: `%@`", QVPeerLogText(key),
                           QVPeerLogValue(wasValue), QVPeerLogValue(nowValue));
        }
        didChangeValueForKey(key);
    }
    oldPrefsTransactionCache_.reset();
}

// --- Connection ---

void QVUserDefaultsService::didConnect() {
    if (role() != QVPeerRoleServer) return;
    const Value all(prefs());
    auto data = QVWriteData::writeDataWithPropertyList(all);
    if (data) QVComponentLog(kComponent, "Init wdata.length: %d", data->length());
    if (data && streamSendMessageTypeError(data, QVPreferencesMessageTypeInit))
        QVComponentLog(kComponent, "Sending prefs to client: %@", QVPeerLogValue(&all));
    else
        QVLogError("failed to send init command : %@", QVPeerLogValue(&all));
}

void QVUserDefaultsService::streamDidReceiveMessagesType(QVReceivedMessages messages, uint8_t type) {
    if (type < QVPreferencesMessageTypeInit || type > QVPreferencesMessageTypeRemove) return;
    for (const auto& message : messages) didReceiveMessage(type, message->propertyListLoggingTo(peerLog_));
}

void QVUserDefaultsService::didReceiveMessage(uint8_t type, std::optional<Value> plist) {
    auto command = receivedCommand(type, plist);
    if (!command) return;
    size_t incoming = 0;
    if (command->init) incoming = approximateBytes(*command->init);
    for (const auto& [key, value] : command->changes) incoming += changeBytes(key, value);

    bool post = false;
    {
        std::lock_guard guard(pendingLock_);
        // An init replaces everything waiting; a change replaces the key's waiting change.
        size_t after = incoming;
        if (!command->init) {
            after += pending_.bytes;
            for (const auto& [key, value] : command->changes)
                if (auto found = pending_.changes.find(key); found != pending_.changes.end()) after -= found->second.bytes;
        }
        if (after > QVUserDefaultsServiceMaxPendingBytes) {
            peerLog_.logError("Dropped a preferences message of type %d: %d bytes of changes are waiting already",
                              int(type), pending_.bytes);
            return;
        }
        if (command->init) {
            pending_.init = std::move(command->init);
            pending_.changes.clear();
        }
        for (auto& [key, value] : command->changes) {
            const size_t bytes = changeBytes(key, value);
            pending_.changes[key] = PendingChange{std::move(value), bytes, ++pending_.order};
        }
        pending_.bytes = after;
        post = !std::exchange(pending_.posted, true);
    }
    if (!post) return;
    std::weak_ptr<QVUserDefaultsService> weak = std::static_pointer_cast<QVUserDefaultsService>(shared_from_this());
    Platform::RunLoop::main().post([weak] {
        if (auto self = weak.lock()) self->applyPendingReceived();
    });
}

void QVUserDefaultsService::applyPendingReceived() {
    PendingReceived taken;
    {
        std::lock_guard guard(pendingLock_);
        taken = std::exchange(pending_, PendingReceived{});
    }
    std::vector<std::pair<const std::string*, const PendingChange*>> ordered;
    ordered.reserve(taken.changes.size());
    for (const auto& [key, change] : taken.changes) ordered.emplace_back(&key, &change);
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.second->order < b.second->order; });

    const Dictionary base = taken.init ? std::move(*taken.init) : prefs();
    Dictionary changed = base;
    for (const auto& [key, change] : ordered) applyChange(changed, *key, change->value);
    if (!fitsContainer(changed)) {
        changed = base;
        size_t refused = 0;
        for (size_t i = 0; i < ordered.size(); ++i) {
            if (i >= kChangesTriedOneByOne) {
                ++refused;
                continue;
            }
            Dictionary trial = changed;
            applyChange(trial, *ordered[i].first, ordered[i].second->value);
            if (fitsContainer(trial)) changed = std::move(trial);
            else ++refused;
        }
        if (refused)
            peerLog_.logError("%@ refused %d received changes: the preferences would outgrow one message (at most %d bytes)",
                              className(), refused, QVUserDefaultsServiceMaxContainerBytes);
    }
    storePrefs(changed);
}

size_t QVUserDefaultsService::pendingReceivedBytes() const {
    std::lock_guard guard(pendingLock_);
    return pending_.bytes;
}

std::optional<QVUserDefaultsService::ReceivedCommand> QVUserDefaultsService::receivedCommand(
    uint8_t type, const std::optional<Value>& plist) {
    if (type == QVPreferencesMessageTypeInit && role() != QVPeerRoleClient) {
        peerLog_.logError("Init command can only be received by a client. My role is %d", role());
        return std::nullopt;
    }
    // An unreadable payload changes nothing (an absent init never clears the dictionary).
    if (!plist) return std::nullopt;
    ReceivedCommand command;
    if (type == QVPreferencesMessageTypeInit) {
        if (!plist->dictionary()) {
            peerLog_.logError("Init command ignored, not a dictionary: %@", QVPeerLogValue(&*plist));
            return std::nullopt;
        }
        QVLogInfo("Received init preferences");
        command.init = *plist->dictionary();
        return command;
    }
    size_t refused = 0;
    std::string firstRefused;
    auto take = [&](const std::string& key, std::optional<Value> value) {
        if (isPeerWritableKey(key)) command.changes.emplace_back(key, std::move(value));
        else if (!refused++) firstRefused = key;
    };
    if (type == QVPreferencesMessageTypeSet) {
        if (!plist->dictionary()) {
            peerLog_.logError("Set command ignored, not a dictionary: %@", QVPeerLogValue(&*plist));
            return std::nullopt;
        }
        for (const auto& [key, value] : *plist->dictionary()) take(key, value);
    } else if (type == QVPreferencesMessageTypeRemove) {
        const Array* keys = plist->array();
        bool strings = keys != nullptr;
        for (size_t i = 0; strings && i < keys->size(); ++i) strings = (*keys)[i].string() != nullptr;
        if (!strings) {
            peerLog_.logError("Remove command ignored, not an array of strings: %@", QVPeerLogValue(&*plist));
            return std::nullopt;
        }
        std::set<std::string_view> seen;
        for (const Value& key : *keys)
            if (seen.insert(*key.string()).second) take(*key.string(), std::nullopt);
    } else {
        return std::nullopt;
    }
    if (refused)
        peerLog_.logError("Ignored %d preference keys the peer may not write, the first: %@", refused,
                          QVPeerLogText(firstRefused));
    return command;
}

std::optional<Dictionary> QVUserDefaultsService::prefsAfterReceivedCommand(uint8_t type, const std::optional<Value>& plist,
                                                                          Dictionary prefs) {
    auto command = receivedCommand(type, plist);
    if (!command) return std::nullopt;
    if (command->init) return std::move(*command->init);
    for (const auto& [key, value] : command->changes) applyChange(prefs, key, value);
    return prefs;
}

bool QVUserDefaultsService::fitsContainer(const Dictionary& prefs) {
    auto bytes = Platform::Plist::writeBinary(Value(prefs));
    return bytes && bytes->size() <= QVUserDefaultsServiceMaxContainerBytes;
}
