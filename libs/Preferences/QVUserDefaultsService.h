#pragma once
// A dictionary of preferences kept in the standard user defaults under the container key (the
// class name) and mirrored with the peer on the service's channel: each local change of a key
// that is not local is sent (set: type 2, {key: value}; remove: type 3, [key]), the peer's sets
// and removals are applied, and a server sends the whole dictionary (type 1) on every connect.
// An absent value is stored and sent as the null placeholder {"nu": "ll"}.
//
// Observable: every changed key is announced (willChange / didChange) once per change, after
// the change, for local and received changes alike. The container never grows past what one
// init message carries (QVUserDefaultsServiceMaxContainerBytes of binary list): a change that
// would is refused.
//
// Received messages are checked on the receive thread and wait for the main queue as one set of
// changes: per key only the latest set or removal is kept (an init replaces what came before
// it), at most QVUserDefaultsServiceMaxPendingBytes of values wait (a message past that is
// dropped, with a throttled line), and the main queue applies what waits in one change, written
// to the defaults once. The peer changes only the keys it may write (isPeerWritableKey).
//
// Made with the QVService factories; local changes from one thread at a time (the main thread
// in the program); received changes are applied on the main queue in arrival order; didConnect
// on the pulse thread.
#include <Preferences/QVPlistable.h>

#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVService.h>

#include <Platform/Base/Geometry.h>
#include <Platform/Base/KeyValueObserving.h>
#include <Platform/PropertyList/PlistValue.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum QVPreferencesMessageType : uint8_t {
    QVPreferencesMessageTypeInit = 1,
    QVPreferencesMessageTypeSet = 2,
    QVPreferencesMessageTypeRemove = 3,
};

// Largest binary property list of the container (what one init message can carry).
inline constexpr size_t QVUserDefaultsServiceMaxContainerBytes = 65536;
// Most bytes of received keys and values (their text and data, and a fixed cost per object)
// waiting for the main queue.
inline constexpr size_t QVUserDefaultsServiceMaxPendingBytes = 4 * QVUserDefaultsServiceMaxContainerBytes;
// Most objects read from one received message.
inline constexpr size_t QVUserDefaultsServiceMaxReceivedObjects = QVReadDataMaxPropertyListObjects;

class QVUserDefaultsService : public QVService, public Platform::KeyValueObservable {
public:
    QVUserDefaultsService() = default;

    const char* className() const override { return "QVUserDefaultsService"; }

    // The user-defaults key of the container: the class name.
    std::string containerKey() const { return className(); }
    // The stored dictionary (placeholders included); empty when nothing is stored.
    Platform::Plist::Dictionary prefs() const;
    Platform::Plist::Dictionary dictionaryRepresentation() const { return prefs(); }
    // Values for keys that are not stored; empty here.
    virtual Platform::Plist::Dictionary factoryDefaults() const { return {}; }
    std::optional<Platform::Plist::Value> factoryDefaultObjectForKey(const std::string& key) const;

    static const Platform::Plist::Value& nullPlaceholder();

    // The stored value; none for the placeholder; the factory default when nothing is stored.
    std::optional<Platform::Plist::Value> objectForKey(const std::string& key) const;
    // Stores the value (the placeholder for none), sends it unless the key is local, and
    // announces the change. False when the container would outgrow its limit (nothing changed).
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
    // Whether the dictionary's binary form stays within QVUserDefaultsServiceMaxContainerBytes.
    static bool fitsContainer(const Platform::Plist::Dictionary& prefs);

protected:
    // Adds a received message to the changes waiting for the main queue (any thread).
    void didReceiveMessage(uint8_t type, std::optional<Platform::Plist::Value> plist);

private:
    // Writes the dictionary through (flushed at once) between change notices; false, nothing
    // changed, when it is over the limit.
    bool storePrefs(const Platform::Plist::Dictionary& prefs);
    bool setObjectForKeySend(const std::optional<Platform::Plist::Value>& value, const std::string& key, bool send);
    bool removeObjectForKeySend(const std::string& key, bool send);
    void willChangePrefs();
    void didChangePrefs();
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

    std::optional<Platform::Plist::Dictionary> oldPrefsTransactionCache_;
    std::mutex plistableLock_;
    std::map<std::string, std::shared_ptr<QVPlistable>> plistableObjects_;
    mutable std::mutex pendingLock_;
    PendingReceived pending_;
    QVLogThrottle peerLog_;
    QVLogThrottle changeLog_{20};
};
