#pragma once
// One entry of a QVWeakObserverRepository: a weak reference to an observer, its address, its
// dynamic type (for the identity text "<class>:<address>", made only when asked for: it is read
// when an observer has vanished, and registering must stay cheap) and what the registering code
// said about it. Never keeps the observer alive. A wrapper is equal only to itself; its hash is
// the observer's address.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

// The readable name of a type ("Namespace::Class").
std::string QVClassName(const std::type_info& type);

class QVWeakObserverWrapper {
public:
    template <class T>
    explicit QVWeakObserverWrapper(const std::shared_ptr<T>& object, std::optional<std::string> debugInfo = std::nullopt)
        : weakPointer_(object),
          pointer_(object.get()),
          type_(object ? &typeid(*object) : nullptr),
          debugInfo_(std::move(debugInfo)) {}

    // Whether the observer still exists.
    bool valid() const { return !weakPointer_.expired(); }
    bool isEqual(const QVWeakObserverWrapper& other) const { return this == &other; }
    std::size_t hash() const { return reinterpret_cast<std::uintptr_t>(pointer_); }
    // Whether the wrapper holds this very object: the same owner, not only the same address.
    template <class T>
    bool holds(const std::shared_ptr<T>& object) const {
        return !weakPointer_.owner_before(object) && !object.owner_before(weakPointer_);
    }
    // The observer, or null once it is gone.
    template <class T>
    std::shared_ptr<T> object() const {
        return std::static_pointer_cast<T>(weakPointer_.lock());
    }

    std::string identityString() const;
    const std::weak_ptr<void>& weakPointer() const { return weakPointer_; }
    const void* pointer() const { return pointer_; }
    const std::optional<std::string>& debugInfo() const { return debugInfo_; }
    void setDebugInfo(std::optional<std::string> debugInfo) { debugInfo_ = std::move(debugInfo); }

private:
    std::weak_ptr<void> weakPointer_;
    const void* pointer_;
    const std::type_info* type_;
    std::optional<std::string> debugInfo_;
};
