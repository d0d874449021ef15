#pragma once
// Observable properties: an object announces a change of one of its keys around the change
// (willChangeValueForKey / didChangeValueForKey, nestable per key and thread) and observers of
// that key are called synchronously on the changing thread after the outermost didChange, in
// registration order. Observers read the new value through the object's getter. Removal during a delivery
// is safe (the removed observer is not called afterwards).
//
// Key-value coding on the same object: a class defines named keys with a getter and an optional
// setter of boxed values (valueForKey / setValueForKey); setValueForKey announces the change
// around the setter, so observers learn of it even when the setter does not announce itself.
// A key may depend on others (a computed key): a change of one of them also reaches the
// dependent key's observers.
//
// Observations are owned by their handle: dropping it unregisters. An observer may also be held
// weakly: its callback runs only while it exists. Thread-safe; no lock is held while observers,
// getters or setters run.
#include <Platform/Base/KeyValueCoding.h>
#include <Platform/Base/ObserverList.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
    using Getter = std::function<BoxedValue()>;
    using Setter = std::function<void(const BoxedValue& value)>;

    KeyValueObservable();
    virtual ~KeyValueObservable();
    KeyValueObservable(const KeyValueObservable&) = delete;
    KeyValueObservable& operator=(const KeyValueObservable&) = delete;

    [[nodiscard]] std::unique_ptr<KeyValueObservation> addObserverForKey(const std::string& key, Callback callback);
    // The observer is held weakly: once it is gone its callback is skipped.
    template <class T>
    [[nodiscard]] std::unique_ptr<KeyValueObservation> addObserverForKey(
        const std::string& key, const std::shared_ptr<T>& observer, std::function<void(T&, const std::string&)> callback) {
        return addObserverForKey(key, [weak = std::weak_ptr<T>(observer), callback = std::move(callback)](const std::string& k) {
            if (auto strong = weak.lock()) callback(*strong, k);
        });
    }

    // The key's value through its getter; nothing for a key that was never defined.
    virtual BoxedValue valueForKey(const std::string& key) const;
    // Calls the key's setter between willChange and didChange; false (nothing changed, nobody
    // told) for an undefined key or one without a setter.
    virtual bool setValueForKey(const BoxedValue& value, const std::string& key);
    bool isKeyDefined(const std::string& key) const;

    // Runs change() between willChangeValueForKey and didChangeValueForKey.
    template <class F>
    void changeValueForKey(const std::string& key, F&& change) {
        willChangeValueForKey(key);
        change();
        didChangeValueForKey(key);
    }

    void willChangeValueForKey(const std::string& key);
    // Notifies when the matching willChange was the outermost (or when none was announced).
    void didChangeValueForKey(const std::string& key);

protected:
    // Defines (or redefines) a key; a key without a setter is read-only for setValueForKey.
    void defineKey(const std::string& key, Getter getter, Setter setter = nullptr);
    // Every change of one of `keys` is also delivered to the observers of `key`, after that
    // key's own observers (dependencies are followed transitively, each key told once).
    void setKeysAffectingKey(const std::string& key, std::vector<std::string> keys);

private:
    friend class KeyValueObservation;
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace Platform
