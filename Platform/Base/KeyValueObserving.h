#pragma once
// Observable properties: an object announces a change of one of its keys around the change
// (willChangeValueForKey / didChangeValueForKey, nestable per key) and observers of that key are
// called synchronously on the changing thread after the outermost didChange, in registration
// order. Observers read the new value through the object's getter. Removal during a delivery
// is safe (the removed observer is not called afterwards).
//
// Observations are owned by their handle: dropping it unregisters. Thread-safe.
#include <Platform/Base/ObserverList.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Platform {

class KeyValueObservable;

class KeyValueObservation {
public:
    ~KeyValueObservation() { remove(); }
    KeyValueObservation(const KeyValueObservation&) = delete;
    KeyValueObservation& operator=(const KeyValueObservation&) = delete;
    void remove();

private:
    friend class KeyValueObservable;
    KeyValueObservation(std::weak_ptr<void> owner, std::string key, uint64_t token)
        : owner_(std::move(owner)), key_(std::move(key)), token_(token) {}
    std::weak_ptr<void> owner_;
    std::string key_;
    uint64_t token_;
};

// Base of classes with observable keys.
class KeyValueObservable {
public:
    using Callback = std::function<void(const std::string& key)>;

    KeyValueObservable();
    virtual ~KeyValueObservable();
    KeyValueObservable(const KeyValueObservable&) = delete;
    KeyValueObservable& operator=(const KeyValueObservable&) = delete;

    [[nodiscard]] std::unique_ptr<KeyValueObservation> addObserverForKey(const std::string& key, Callback callback);

    void willChangeValueForKey(const std::string& key);
    // Notifies when the matching willChange was the outermost (or when none was announced).
    void didChangeValueForKey(const std::string& key);

private:
    friend class KeyValueObservation;
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace Platform
