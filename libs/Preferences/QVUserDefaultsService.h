#pragma once
// A dictionary of preferences kept in the standard user defaults under the container key (the
// class name) and mirrored with the peer on the service's channel: each local change of a key
// that is not local is sent (set: type 2, {key: value}; remove: type 3, [key]), the peer's sets
// and removals are applied, and a server sends the whole dictionary (type 1) on every connect.
// An absent value is stored and sent as the null placeholder {"nu": "ll"}.
//
// Observable: every changed key is announced (willChange / didChange) once per change, after
// the change, for local and received changes alike.
//
// Held in memory as one immutable dictionary: reads share it (prefs() hands out the same object
// until the next change), a change makes a new one. The size of what is held is counted as it
// changes (entryBytes: every string, data and key at its full length, a fixed cost per object,
// containers counted through; never less than the binary form, so an init always fits what one
// message carries). The whole stays within QVUserDefaultsServiceMaxContainerBytes, and what the
// peer set last within its share of that, QVUserDefaultsServiceMaxPeerBytes: a change past its
// limit is refused, one that holds less never is. This side's own changes have the rest, so
// nothing the peer sends keeps them out. A stored container over either limit (its keys the peer
// may write counted as the peer's) is refused when first read, with a line; the defaults
// (nothing stored) apply and the container is written afresh.
//
// Written through to the user defaults off the calling thread, on a writer of its own: a change
// is written at once when the last write is QVUserDefaultsServiceWriteInterval old, otherwise at
// the end of that interval with every change made meanwhile (one disk write for them all).
// synchronize() writes what is waiting and returns when it is on disk; so does destruction, and
// so does the process's exit.
//
// Received messages are read and checked on the receive thread, at most
// QVUserDefaultsServiceMaxReceivedPerSecond a second (as many at once) and none while the changes
// waiting are at their limit: the rest are dropped unread, with a throttled line. They wait for
// the main queue as one set of changes: per key only the latest set or removal is kept (an init
// replaces what came before it), at most QVUserDefaultsServiceMaxPendingBytes of values wait (a
// message past that is dropped, with a throttled line; a value that could never fit the peer's
// share is dropped at once), and the main queue applies what waits in one change. The peer
// changes only the keys it may write (isPeerWritableKey).
//
// Main-loop bound under any flood of messages on the channel: no main-queue work per message;
// one application of the waiting changes at most every QVUserDefaultsServiceApplyInterval, each
// touching at most QVUserDefaultsServiceMaxPendingBytes of received values and a held dictionary
// of at most QVUserDefaultsServiceMaxContainerBytes (one copy of it, no encoding, no disk: the
// writer does that), and announcing only the keys it changed.
//
// Made with the QVService factories; local changes from one thread at a time (the main thread
// in the program); received changes are applied on the main queue in arrival order; didConnect
// on the pulse thread; reads from any thread.
#include <Preferences/QVPlistable.h>

#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVService.h>

#include <Platform/Base/Geometry.h>
#include <Platform/Base/KeyValueObserving.h>
#include <Platform/PropertyList/PlistValue.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum QVPreferencesMessageType : uint8_t {
    QVPreferencesMessageTypeInit = 1,
    QVPreferencesMessageTypeSet = 2,
    QVPreferencesMessageTypeRemove = 3,
};

// Most bytes held in all (valueBytes of the dictionary): what one init message carries.
inline constexpr size_t QVUserDefaultsServiceMaxContainerBytes = 65536;
// Most bytes held of what the peer set (entryBytes of each entry), a part of the whole.
inline constexpr size_t QVUserDefaultsServiceMaxPeerBytes = QVUserDefaultsServiceMaxContainerBytes / 2;
// Most bytes of received keys and values (entryBytes) waiting for the main queue.
inline constexpr size_t QVUserDefaultsServiceMaxPendingBytes = 4 * QVUserDefaultsServiceMaxContainerBytes;
// Most received messages read in a second (as many may come at once); the rest are dropped
// unread.
inline constexpr size_t QVUserDefaultsServiceMaxReceivedPerSecond = 500;
// Most objects read from one received message.
inline constexpr size_t QVUserDefaultsServiceMaxReceivedObjects = QVReadDataMaxPropertyListObjects;
// Shortest time between two applications of received changes on the main queue.
inline constexpr std::chrono::milliseconds QVUserDefaultsServiceApplyInterval{50};
// Shortest time between two writes of the user defaults to disk.
inline constexpr std::chrono::milliseconds QVUserDefaultsServiceWriteInterval{1000};

class QVUserDefaultsService : public QVService, public Platform::KeyValueObservable {
public:
    using Snapshot = std::shared_ptr<const Platform::Plist::Dictionary>;

    QVUserDefaultsService();
    // Writes what is waiting.
    ~QVUserDefaultsService() override;

    const char* className() const override { return "QVUserDefaultsService"; }

    // The user-defaults key of the container: the class name.
    std::string containerKey() const { return className(); }
    // The stored dictionary (placeholders included; empty when nothing is stored), shared: the
    // same object until the next change. Any thread.
    Snapshot prefs() const;
    Snapshot dictionaryRepresentation() const { return prefs(); }
    // Values for keys that are not stored; empty here.
    virtual Platform::Plist::Dictionary factoryDefaults() const { return {}; }
    std::optional<Platform::Plist::Value> factoryDefaultObjectForKey(const std::string& key) const;

    static const Platform::Plist::Value& nullPlaceholder();

    // The stored value; none for the placeholder; the factory default when nothing is stored.
    std::optional<Platform::Plist::Value> objectForKey(const std::string& key) const;
    // Stores the value (the placeholder for none), sends it unless the key is local, and
    // announces the change. False when the dictionary would outgrow its limit, or the value
    // cannot be stored (text that is not UTF-8): nothing changed then.
    bool setObjectForKey(const std::optional<Platform::Plist::Value>& value, const std::string& key);
    bool removeObjectForKey(const std::string& key);

    int64_t integerForKey(const std::string& key) const;
    float floatForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;
    bool setIntegerForKey(int64_t value, const std::string& key);
    bool setFloatForKey(float value, const std::string& key);
    bool setDoubleForKey(double value, const std::string& key);
    bool setBoolForKey(bool value, const std::string& key);
    Platform::Rect rectForKey(const std::string& key) const;
    Platform::Size sizeForKey(const std::string& key) const;
    Platform::Point pointForKey(const std::string& key) const;
    bool setRectForKey(Platform::Rect value, const std::string& key);
    bool setSizeForKey(Platform::Size value, const std::string& key);
    bool setPointForKey(Platform::Point value, const std::string& key);

    // The object kept for the key, loaded from the stored value on every call; none when nothing
    // is stored or the stored value does not load (a half-loaded object is never handed out).
    template <class T>
    std::shared_ptr<T> plistableObjectForKeyClass(const std::string& key) {
        auto stored = objectForKey(key);
        if (!stored) return nullptr;
        std::lock_guard guard(plistableLock_);
        auto& kept = plistableObjects_[key];
        auto object = std::dynamic_pointer_cast<T>(kept);
        if (!object) kept = object = std::make_shared<T>();
        return object->loadPlist(stored) ? object : nullptr;
    }
    bool setPlistableObjectForKey(const QVPlistable* object, const std::string& key);

    // Keys of accessors named like the stored key: a getter's selector is its key;
    // "setButton0Enabled:" gives "button0Enabled".
    static std::string keyFromGetter(std::string_view selector);
    static std::string keyFromSetter(std::string_view selector);

    // Whether a change of the key stays on this side: "server…" keys in the server role,
    // "client…" keys in the client role.
    bool isLocalKey(const std::string& key) const;
    // Whether a set or removal of the key from the peer is applied: every key that is not local.
    virtual bool isPeerWritableKey(const std::string& key) const { return !isLocalKey(key); }

    void didConnect() override;
    void streamDidReceiveMessagesType(QVReceivedMessages messages, uint8_t type) override;

    // A received message as changes: an init's whole dictionary, or key → value (none: removed).
    struct ReceivedCommand {
        std::optional<Platform::Plist::Dictionary> init;
        std::vector<std::pair<std::string, std::optional<Platform::Plist::Value>>> changes;
    };
    // What a received message (its type and payload, none when unreadable) asks for: an init
    // (client role only) replaces the dictionary, a set stores every key the peer may write as
    // received, a removal removes every such key (keys it may not write are dropped, with one
    // throttled line). None, with a throttled line, for a message refused or of the wrong kind;
    // none for other types. Any thread; touches no storage.
    std::optional<ReceivedCommand> receivedCommand(uint8_t type, const std::optional<Platform::Plist::Value>& plist);
    // What a received message makes of the stored dictionary (receivedCommand applied to prefs).
    std::optional<Platform::Plist::Dictionary> prefsAfterReceivedCommand(
        uint8_t type, const std::optional<Platform::Plist::Value>& plist, Platform::Plist::Dictionary prefs);
    // Approximate bytes of received values waiting for the main queue.
    size_t pendingReceivedBytes() const;

    // What a value holds: its strings and data at their full length (text that is not plain
    // ASCII twice over, as the binary form may write it in UTF-16), keys likewise, and a fixed
    // cost per object, containers counted through. Never less than its binary form's share.
    static size_t valueBytes(const Platform::Plist::Value& value);
    // What one entry of the dictionary holds: its key and its value.
    static size_t entryBytes(const std::string& key, const Platform::Plist::Value& value);
    // What a whole dictionary holds: its entries and the binary form's fixed part. Never less
    // than the size of its binary form.
    static size_t dictionaryBytes(const Platform::Plist::Dictionary& prefs);
    // Whether the dictionary stays within QVUserDefaultsServiceMaxContainerBytes.
    static bool fitsContainer(const Platform::Plist::Dictionary& prefs);
    // What the stored dictionary holds in all, and of it what the peer set.
    size_t storedBytes() const;
    size_t storedPeerBytes() const;

    // Writes every change made so far to the user defaults and to disk now; returns when done.
    void synchronize();

protected:
    // Adds a received message to the changes waiting for the main queue (any thread).
    void didReceiveMessage(uint8_t type, std::optional<Platform::Plist::Value> plist);

private:
    struct Store;
    // One change: the key and its new value (none: removed).
    using Change = std::pair<const std::string*, const std::optional<Platform::Plist::Value>*>;
    // Applies the changes in order between change notices, each within the limits (a change from
    // the peer within its share too), on top of init when one is given; returns how many were
    // refused. The new dictionary is written through.
    size_t applyChanges(const std::vector<Change>& changes, bool fromPeer,
                        std::optional<Platform::Plist::Dictionary> init = std::nullopt);
    // What the dictionary holds under the keys the peer may write, and those keys.
    size_t peerShareOf(const Platform::Plist::Dictionary& prefs, std::set<std::string, std::less<>>& keys) const;
    // The store, loaded from the user defaults on first use.
    Store& store() const;
    bool setObjectForKeySend(const std::optional<Platform::Plist::Value>& value, const std::string& key, bool send);
    bool removeObjectForKeySend(const std::string& key, bool send);
    // Posts a will-change and a did-change notice for every key whose value differs.
    void announceChanges(const Platform::Plist::Dictionary& before, const Platform::Plist::Dictionary& after,
                         const std::vector<std::string>& keys);
    // Whether a received message is read: within the rate, and while changes may still wait.
    bool admitReceived();
    // Applies every received change waiting, in one change (main queue).
    void applyPendingReceived();

    struct PendingChange {
        std::optional<Platform::Plist::Value> value;  // none: removed
        size_t bytes = 0;
        uint64_t order = 0;
    };
    struct PendingReceived {
        std::optional<Platform::Plist::Dictionary> init;
        std::map<std::string, PendingChange> changes;
        size_t bytes = 0;
        uint64_t order = 0;
        bool posted = false;
    };

    // The dictionary as it was when the current change began (none between changes).
    Snapshot oldPrefsTransactionCache_;
    std::shared_ptr<Store> store_;
    mutable std::once_flag loaded_;
    std::mutex plistableLock_;
    std::map<std::string, std::shared_ptr<QVPlistable>> plistableObjects_;
    mutable std::mutex pendingLock_;
    PendingReceived pending_;
    std::chrono::steady_clock::time_point lastApplied_{};
    double receivedAllowance_ = QVUserDefaultsServiceMaxReceivedPerSecond;
    std::chrono::steady_clock::time_point allowanceTime_{};
    QVLogThrottle peerLog_;
    QVLogThrottle changeLog_{20};
};
