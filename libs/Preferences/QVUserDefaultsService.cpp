#include "QVUserDefaultsService.h"


#include <CorvexFoundation/QVGeometry.h>
#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVPeerLogText.h>
#include <CorvexKit/QVWriteData.h>

#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/SerialQueue.h>
#include <Platform/Base/UserDefaults.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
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

// The fixed cost of an object: at least what the binary form spends on it besides its text or
// data (marker, length, offset-table entry and the reference to it).
constexpr size_t kObjectBytes = 24;
// The binary form's header and trailer.
constexpr size_t kListBytes = 40;

// Text at its full length, twice over when the binary form may write it in UTF-16.
size_t textBytes(const std::string& text) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? text.size() : 2 * text.size();
}

void applyChange(Dictionary& prefs, const std::string& key, const std::optional<Value>& value) {
    if (value) prefs[key] = *value;
    else prefs.erase(key);
}

}  // namespace

// The held dictionary, shared with the writer that puts it in the user defaults.
struct QVUserDefaultsService::Store : std::enable_shared_from_this<Store> {
    mutable std::mutex lock;
    Snapshot snapshot = std::make_shared<const Dictionary>();
    size_t bytes = dictionaryBytes({});
    size_t peerBytes = 0;  // under peerKeys
    // The keys the peer set last; when read from the defaults, the keys it may write.
    std::set<std::string, std::less<>> peerKeys;
    Platform::UserDefaults* defaults = nullptr;
    std::string key;
    std::shared_ptr<Platform::SerialQueue> writer;
    uint64_t changes = 0;  // changes made, and written
    uint64_t written = 0;
    bool writeQueued = false;
    bool stopping = false;
    std::optional<Platform::Clock::TimePoint> lastWrite;
    std::condition_variable wake;
    std::mutex writing;

    // A new dictionary is held (lock held): queue a write unless one waits.
    void changed() {
        ++changes;
        if (writeQueued || stopping) return;
        if (!writer) writer = Platform::SerialQueue::create("QVPrefsWriter");
        writeQueued = true;
        writer->async([self = shared_from_this()] { self->writeWhenDue(); });
    }
    // Waits until the last write is an interval old (or a stop), then writes.
    void writeWhenDue() {
        {
            std::unique_lock held(lock);
            const auto clock = Platform::Clock::shared();
            if (lastWrite) {
                const auto due = Platform::Clock::deadlineAfter(*lastWrite, QVUserDefaultsServiceWriteInterval);
                while (!stopping && due && clock->now() < *due) clock->wait(wake, held, due);
            }
            writeQueued = false;
        }
        writeNow();
    }
    // Writes the dictionary held now, unless it is written already; any thread.
    void writeNow() {
        std::lock_guard one(writing);
        Snapshot held;
        uint64_t count;
        {
            std::lock_guard guard(lock);
            if (written == changes || !defaults) return;
            held = snapshot;
            count = changes;
        }
        defaults->setObjectForKey(Value(*held), key);
        defaults->synchronize();
        std::lock_guard guard(lock);
        written = count;
        lastWrite = Platform::Clock::shared()->now();
    }
    // Writes what waits and stops the writer.
    void stop() {
        std::shared_ptr<Platform::SerialQueue> queue;
        {
            std::lock_guard guard(lock);
            stopping = true;
            queue = writer;
        }
        wake.notify_all();
        if (queue) queue->shutdown();
        writeNow();
    }

    // Has the store written at the process's exit.
    static void writeAtExit(const std::shared_ptr<Store>& store) {
        auto& all = exitStores();
        std::lock_guard guard(all.lock);
        static const bool registered = std::atexit(writeAllAtExit) == 0;
        (void)registered;
        std::erase_if(all.stores, [](const auto& weak) { return weak.expired(); });
        all.stores.push_back(store);
    }

private:
    struct ExitStores {
        std::mutex lock;
        std::vector<std::weak_ptr<Store>> stores;
    };
    static ExitStores& exitStores() {
        static auto& all = *new ExitStores;
        return all;
    }
    static void writeAllAtExit() {
        auto& all = exitStores();
        std::lock_guard guard(all.lock);
        for (const auto& weak : all.stores)
            if (auto store = weak.lock()) store->writeNow();
    }
};

QVUserDefaultsService::QVUserDefaultsService() : store_(std::make_shared<Store>()) {}

QVUserDefaultsService::~QVUserDefaultsService() {
    store_->stop();
}

QVUserDefaultsService::Store& QVUserDefaultsService::store() const {
    std::call_once(loaded_, [this] {
        Store& store = *store_;
        auto& defaults = Platform::UserDefaults::standard();
        auto stored = defaults.objectForKey(containerKey());
        Dictionary* dictionary = stored ? stored->dictionary() : nullptr;
        std::lock_guard guard(store.lock);
        store.defaults = &defaults;
        store.key = containerKey();
        if (dictionary) {
            const size_t bytes = dictionaryBytes(*dictionary);
            std::set<std::string, std::less<>> peerKeys;
            const size_t peerBytes = peerShareOf(*dictionary, peerKeys);
            if (bytes <= QVUserDefaultsServiceMaxContainerBytes && peerBytes <= QVUserDefaultsServiceMaxPeerBytes) {
                store.snapshot = std::make_shared<const Dictionary>(std::move(*dictionary));
                store.bytes = bytes;
                store.peerBytes = peerBytes;
                store.peerKeys = std::move(peerKeys);
            } else {
                QVLogError("%@ refused the stored preferences: they hold %d bytes, %d of them under keys the peer "
                           "writes (at most %d and %d); the defaults apply",
                           className(), bytes, peerBytes, QVUserDefaultsServiceMaxContainerBytes,
                           QVUserDefaultsServiceMaxPeerBytes);
                store.changed();  // written afresh
            }
        }
        Store::writeAtExit(store_);
    });
    return *store_;
}

const Value& QVUserDefaultsService::nullPlaceholder() {
    static const Value* placeholder = new Value(Dictionary{{"nu", Value("ll")}});
    return *placeholder;
}

QVUserDefaultsService::Snapshot QVUserDefaultsService::prefs() const {
    Store& held = store();
    std::lock_guard guard(held.lock);
    return held.snapshot;
}

size_t QVUserDefaultsService::storedBytes() const {
    Store& held = store();
    std::lock_guard guard(held.lock);
    return held.bytes;
}

size_t QVUserDefaultsService::storedPeerBytes() const {
    Store& held = store();
    std::lock_guard guard(held.lock);
    return held.peerBytes;
}

void QVUserDefaultsService::synchronize() {
    store().writeNow();
}

std::optional<Value> QVUserDefaultsService::factoryDefaultObjectForKey(const std::string& key) const {
    const Dictionary defaults = factoryDefaults();
    auto found = defaults.find(key);
    if (found == defaults.end()) return std::nullopt;
    return found->second;
}

std::optional<Value> QVUserDefaultsService::objectForKey(const std::string& key) const {
    const Snapshot stored = prefs();
    auto found = stored->find(key);
    if (found == stored->end()) return factoryDefaultObjectForKey(key);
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

size_t QVUserDefaultsService::applyChanges(const std::vector<Change>& changes, bool fromPeer,
                                           std::optional<Dictionary> init) {
    Store& held = store();
    std::vector<std::string> keys;
    size_t refused = 0;
    Snapshot before;
    Snapshot after;
    {
        std::lock_guard guard(held.lock);
        before = held.snapshot;
        size_t bytes = held.bytes;
        size_t peerBytes = held.peerBytes;
        std::set<std::string, std::less<>> peerKeys;
        std::optional<Dictionary> next;
        if (init) {
            const size_t initBytes = dictionaryBytes(*init);
            if (initBytes <= QVUserDefaultsServiceMaxContainerBytes) {
                bytes = initBytes;
                peerBytes = peerShareOf(*init, peerKeys);
                for (const auto& [key, value] : *before) keys.push_back(key);
                for (const auto& [key, value] : *init) keys.push_back(key);
                next = std::move(*init);
            } else {
                ++refused;
            }
        }
        for (const auto& [key, value] : changes) {
            const Dictionary& current = next ? *next : *before;
            auto found = current.find(*key);
            if (found == current.end() ? !*value : *value && found->second == **value) continue;
            const size_t was = found == current.end() ? 0 : entryBytes(*key, found->second);
            const size_t now = *value ? entryBytes(*key, **value) : 0;
            // The entry moves to the share of who changed it.
            const auto& owners = next ? peerKeys : held.peerKeys;
            const bool peers = owners.contains(*key);
            const size_t newBytes = bytes - was + now;
            const size_t newPeerBytes = peerBytes - (peers ? was : 0) + (fromPeer ? now : 0);
            const bool fits = newBytes <= QVUserDefaultsServiceMaxContainerBytes &&
                              (!fromPeer || newPeerBytes <= QVUserDefaultsServiceMaxPeerBytes);
            const bool grows = newBytes > bytes || (fromPeer && newPeerBytes > peerBytes);
            if (grows && !fits) {
                ++refused;
                continue;
            }
            if (!next) {  // the one copy of the change
                next = *before;
                peerKeys = held.peerKeys;
            }
            applyChange(*next, *key, *value);
            if (fromPeer && *value) peerKeys.insert(*key);
            else peerKeys.erase(*key);
            bytes = newBytes;
            peerBytes = newPeerBytes;
            keys.push_back(*key);
        }
        if (!next) return refused;
        after = std::make_shared<const Dictionary>(std::move(*next));
        held.snapshot = after;
        held.bytes = bytes;
        held.peerBytes = peerBytes;
        held.peerKeys = std::move(peerKeys);
        held.changed();
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    oldPrefsTransactionCache_ = before;
    announceChanges(*before, *after, keys);
    oldPrefsTransactionCache_.reset();
    return refused;
}

bool QVUserDefaultsService::setObjectForKeySend(const std::optional<Value>& value, const std::string& key, bool send) {
    const std::optional<Value> stored = value.value_or(nullPlaceholder());
    // Text the binary form cannot carry would make the whole defaults file unwritable.
    if (entryBytes(key, *stored) <= QVUserDefaultsServiceMaxContainerBytes &&
        !Platform::Plist::writeBinary(Value(Dictionary{{key, *stored}}))) {
        peerLog_.logError("%@ refused a change of %@: it cannot be stored", className(), QVPeerLogText(key));
        return false;
    }
    if (applyChanges({{&key, &stored}}, false)) {
        peerLog_.logError("%@ refused a change of %@: the preferences would outgrow their limit (at most %d bytes)",
                          className(), QVPeerLogText(key), QVUserDefaultsServiceMaxContainerBytes);
        return false;
    }
    if (!send) return true;
    if (isLocalKey(key)) {
        QVComponentLog(kComponent, "will not sync key: %@", key);
        return true;
    }
    if (!channel() || !channel()->isConnected()) {
        QVComponentLog(kComponent, "Not connected, will send on connect");
        return true;
    }
    const Value message(Dictionary{{key, *stored}});
    auto data = QVWriteData::writeDataWithPropertyList(message);
    if (data) QVComponentLog(kComponent, "Set wdata.length: %d", data->length());
    if (!data || !streamSendMessageTypeError(data, QVPreferencesMessageTypeSet))
        QVLogError("failed to send set command : %@", QVPeerLogValue(&message));
    return true;
}

bool QVUserDefaultsService::removeObjectForKeySend(const std::string& key, bool send) {
    const std::optional<Value> removed;
    applyChanges({{&key, &removed}}, false);  // a removal always fits
    if (!send || isLocalKey(key)) return true;
    const Value message(Array{Value(key)});
    auto data = QVWriteData::writeDataWithPropertyList(message);
    if (!data || !streamSendMessageTypeError(data, QVPreferencesMessageTypeRemove))
        QVLogError("failed to send set command : %@", QVPeerLogValue(&message));
    return true;
}

// --- Change notices ---

void QVUserDefaultsService::announceChanges(const Dictionary& before, const Dictionary& after,
                                            const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        auto was = before.find(key);
        auto now = after.find(key);
        const Value* wasValue = was == before.end() ? nullptr : &was->second;
        const Value* nowValue = now == after.end() ? nullptr : &now->second;
        if (wasValue ? nowValue && *wasValue == *nowValue : !nowValue) continue;
        willChangeValueForKey(key);
        uint64_t suppressed = 0;
        if (changeLog_.admit(&suppressed)) {
            if (suppressed) QVComponentLog(kComponent, "%d similar lines suppressed", suppressed);
            QVComponentLog(kComponent, "Pref: %@ was:`%@` is now: `%@`", QVPeerLogText(key),
                           QVPeerLogValue(wasValue), QVPeerLogValue(nowValue));
        }
        didChangeValueForKey(key);
    }
}

// --- Connection ---

void QVUserDefaultsService::didConnect() {
    if (role() != QVPeerRoleServer) return;
    const Value all(*prefs());
    auto data = QVWriteData::writeDataWithPropertyList(all);
    if (data) QVComponentLog(kComponent, "Init wdata.length: %d", data->length());
    if (data && streamSendMessageTypeError(data, QVPreferencesMessageTypeInit))
        QVComponentLog(kComponent, "Sending prefs to client: %@", QVPeerLogValue(&all));
    else
        QVLogError("failed to send init command : %@", QVPeerLogValue(&all));
}

void QVUserDefaultsService::streamDidReceiveMessagesType(QVReceivedMessages messages, uint8_t type) {
    if (type < QVPreferencesMessageTypeInit || type > QVPreferencesMessageTypeRemove) return;
    size_t dropped = 0;
    for (const auto& message : messages) {
        if (admitReceived()) didReceiveMessage(type, message->propertyListLoggingTo(peerLog_));
        else ++dropped;
    }
    if (dropped)
        peerLog_.logError("Dropped %d preferences messages unread: more than %d a second, or the changes waiting are "
                          "at their limit",
                          dropped, QVUserDefaultsServiceMaxReceivedPerSecond);
}

bool QVUserDefaultsService::admitReceived() {
    std::lock_guard guard(pendingLock_);
    const auto now = Platform::Clock::shared()->now();
    const double capacity = QVUserDefaultsServiceMaxReceivedPerSecond;
    if (receivedAllowance_ < capacity) {
        const double seconds = std::chrono::duration<double>(now - allowanceTime_).count();
        receivedAllowance_ = std::min(capacity, receivedAllowance_ + std::max(0.0, seconds) * capacity);
    }
    allowanceTime_ = now;
    if (receivedAllowance_ < 1 || pending_.bytes + 2 * kObjectBytes > QVUserDefaultsServiceMaxPendingBytes) return false;
    receivedAllowance_ -= 1;
    return true;
}

void QVUserDefaultsService::didReceiveMessage(uint8_t type, std::optional<Value> plist) {
    auto command = receivedCommand(type, plist);
    if (!command) return;
    // A value that alone outgrows the peer's share would be refused anyway: it does not wait.
    const size_t received = command->changes.size();
    std::erase_if(command->changes, [](const auto& change) {
        return change.second && entryBytes(change.first, *change.second) > QVUserDefaultsServiceMaxPeerBytes;
    });
    if (command->changes.size() < received)
        peerLog_.logError("%@ refused %d received changes: each holds more than the peer's share of the preferences "
                          "(at most %d bytes)",
                          className(), received - command->changes.size(), QVUserDefaultsServiceMaxPeerBytes);
    if (!command->init && command->changes.empty()) return;
    size_t incoming = 0;
    if (command->init) incoming = dictionaryBytes(*command->init);
    std::vector<size_t> bytes;
    bytes.reserve(command->changes.size());
    for (const auto& [key, value] : command->changes) {
        bytes.push_back(value ? entryBytes(key, *value) : kObjectBytes + textBytes(key));
        incoming += bytes.back();
    }

    std::optional<std::chrono::nanoseconds> delay;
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
        for (size_t i = 0; i < command->changes.size(); ++i) {
            auto& [key, value] = command->changes[i];
            pending_.changes[key] = PendingChange{std::move(value), bytes[i], ++pending_.order};
        }
        pending_.bytes = after;
        if (!std::exchange(pending_.posted, true)) {
            // At most one application an interval, however fast messages come.
            const auto now = Platform::Clock::shared()->now();
            const auto due = Platform::Clock::deadlineAfter(lastApplied_, QVUserDefaultsServiceApplyInterval);
            delay = due && *due > now ? *due - now : std::chrono::nanoseconds(0);
        }
    }
    if (!delay) return;
    std::weak_ptr<QVUserDefaultsService> weak = std::static_pointer_cast<QVUserDefaultsService>(shared_from_this());
    auto apply = [weak] {
        if (auto self = weak.lock()) self->applyPendingReceived();
    };
    if (delay->count() > 0) Platform::RunLoop::main().postAfter(*delay, std::move(apply));
    else Platform::RunLoop::main().post(std::move(apply));
}

void QVUserDefaultsService::applyPendingReceived() {
    PendingReceived taken;
    {
        std::lock_guard guard(pendingLock_);
        taken = std::exchange(pending_, PendingReceived{});
        lastApplied_ = Platform::Clock::shared()->now();
    }
    std::vector<std::pair<uint64_t, Change>> ordered;
    ordered.reserve(taken.changes.size());
    for (const auto& [key, change] : taken.changes) ordered.push_back({change.order, Change{&key, &change.value}});
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Change> changes;
    changes.reserve(ordered.size());
    for (const auto& [order, change] : ordered) changes.push_back(change);
    if (const size_t refused = applyChanges(changes, true, std::move(taken.init)))
        peerLog_.logError("%@ refused %d received changes: the preferences would outgrow the peer's share (at most %d "
                          "bytes)",
                          className(), refused, QVUserDefaultsServiceMaxPeerBytes);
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

size_t QVUserDefaultsService::valueBytes(const Value& value) {
    size_t bytes = kObjectBytes;
    if (const auto* text = value.string()) bytes += textBytes(*text);
    else if (const auto* data = value.data()) bytes += data->size();
    else if (const auto* array = value.array())
        for (const Value& item : *array) bytes += valueBytes(item);
    else if (const auto* dictionary = value.dictionary())
        for (const auto& [key, item] : *dictionary) bytes += entryBytes(key, item);
    return bytes;
}

size_t QVUserDefaultsService::entryBytes(const std::string& key, const Value& value) {
    return kObjectBytes + textBytes(key) + valueBytes(value);
}

size_t QVUserDefaultsService::dictionaryBytes(const Dictionary& prefs) {
    size_t bytes = kListBytes + kObjectBytes;
    for (const auto& [key, value] : prefs) bytes += entryBytes(key, value);
    return bytes;
}

size_t QVUserDefaultsService::peerShareOf(const Dictionary& prefs, std::set<std::string, std::less<>>& keys) const {
    size_t bytes = 0;
    for (const auto& [key, value] : prefs) {
        if (!isPeerWritableKey(key)) continue;
        bytes += entryBytes(key, value);
        keys.insert(keys.end(), key);
    }
    return bytes;
}

bool QVUserDefaultsService::fitsContainer(const Dictionary& prefs) {
    return dictionaryBytes(prefs) <= QVUserDefaultsServiceMaxContainerBytes;
}
