#pragma once
// A set of observers of type T held weakly: the repository never keeps an observer alive.
// Entries are keyed by the observer's identity (its owner), not its address, so an object that
// reuses the address of a vanished one is a new observer. Entries of vanished observers stay
// until removed and are reported in the log on every allObservers() call.
//
// No lock: each owner uses its repository from one thread.
#include <CorvexFoundation/QVLog.h>
#include <CorvexFoundation/QVWeakObserverWrapper.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

template <class T>
class QVWeakObserverRepository {
public:
    // Registers the observer once; a second registration only logs. A null observer is ignored.
    void addObserverDebugInfo(const std::shared_ptr<T>& observer, std::optional<std::string> info) {
        if (!observer) return;
        if (repo_.count(observer)) {
            QVLogError("nothing to do, the observer was already added");
            return;
        }
        repo_.emplace(std::weak_ptr<void>(observer), QVWeakObserverWrapper(observer, std::move(info)));
    }
    void addObserver(const std::shared_ptr<T>& observer) { addObserverDebugInfo(observer, std::nullopt); }

    // Removes the observer's entry; nothing when there is none.
    void removeObserver(const std::shared_ptr<T>& observer) {
        if (observer) repo_.erase(std::weak_ptr<void>(observer));
    }
    // Removes the entries at this address whose observer is gone or is this object: what an
    // observer's destructor calls, when no shared_ptr to it can be had any more.
    void removeObserver(const T* observer) {
        std::erase_if(repo_, [observer](const auto& entry) {
            const auto& wrapper = entry.second;
            return wrapper.pointer() == static_cast<const void*>(observer) &&
                   (!wrapper.valid() || wrapper.template object<T>().get() == observer);
        });
    }

    // Drops the entries whose observer is gone.
    void removeVanishedObservers() {
        std::erase_if(repo_, [](const auto& entry) { return !entry.second.valid(); });
    }

    // Whether this very observer is registered, whether or not it still exists.
    bool containsObserver(const std::shared_ptr<T>& observer) const {
        return observer && repo_.count(std::weak_ptr<void>(observer)) > 0;
    }

    // The observers that still exist, in no meaningful order; logs each vanished one.
    std::vector<std::shared_ptr<T>> allObservers() const {
        std::vector<std::shared_ptr<T>> observers;
        for (const auto& [key, wrapper] : repo_) {
            if (auto observer = wrapper.template object<T>()) {
                observers.push_back(std::move(observer));
            } else {
                const auto& info = wrapper.debugInfo();
                QVLogError("observer(%@) was dealloc-ed for %@", wrapper.identityString(),
                           info ? info->c_str() : nullptr);
            }
        }
        return observers;
    }

    std::size_t count() const { return repo_.size(); }

private:
    std::map<std::weak_ptr<void>, QVWeakObserverWrapper, std::owner_less<>> repo_;
};
