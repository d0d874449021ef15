#pragma once
// Named notifications within the process. post() delivers synchronously on the posting thread
// to every observer registered for the name (and for the posted object, or for any object), in
// registration order; an observer removed during a delivery is not called after removal.
// Posting on the main queue is the caller's business (RunLoop::main().post).
//
// Observers are owned by their NotificationObservation handle: dropping it, or calling
// remove(), unregisters. Thread-safe.
#include <Platform/Base/ObserverList.h>

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Platform {

struct Notification {
    std::string name;
    // The object the notification is about (identity only; may be null).
    const void* object = nullptr;
    std::any userInfo;
};

class NotificationCenter;

// Unregisters its observer when destroyed.
class NotificationObservation {
public:
    ~NotificationObservation() { remove(); }
    NotificationObservation(const NotificationObservation&) = delete;
    NotificationObservation& operator=(const NotificationObservation&) = delete;
    void remove();

private:
    friend class NotificationCenter;
    NotificationObservation(std::weak_ptr<void> center, std::string name, uint64_t token)
        : center_(std::move(center)), name_(std::move(name)), token_(token) {}
    std::weak_ptr<void> center_;
    std::string name_;
    uint64_t token_;
};

class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;

    // The process's centre (never destroyed).
    static NotificationCenter& defaultCenter();
    NotificationCenter();

    // object: only notifications about that object reach the observer; null: all of the name.
    [[nodiscard]] std::unique_ptr<NotificationObservation> addObserver(const std::string& name, const void* object,
                                                                       Callback callback);
    void post(const Notification& notification);
    void post(const std::string& name, const void* object = nullptr, std::any userInfo = {});
    // Observers registered for the name.
    size_t observerCount(const std::string& name) const;

private:
    friend class NotificationObservation;
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace Platform
