#pragma once
// An ordered list of callbacks with safe removal: delivery walks a snapshot in registration
// order, and a callback removed during a delivery (by itself or another) is not called after
// remove() returns on the delivering thread. Thread-safe; callbacks run on the delivering
// thread without the list's lock held, so they may add or remove entries.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Platform {

template <class... Args>
class ObserverList {
public:
    using Callback = std::function<void(Args...)>;
    using Token = uint64_t;

    Token add(Callback callback) {
        auto entry = std::make_shared<Entry>();
        entry->callback = std::move(callback);
        std::lock_guard<std::mutex> guard(lock_);
        entry->token = ++nextToken_;
        entries_.push_back(entry);
        return entry->token;
    }
    // True when the token was registered.
    bool remove(Token token) {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if ((*it)->token != token) continue;
            (*it)->removed.store(true);
            entries_.erase(it);
            return true;
        }
        return false;
    }
    // Calls every callback registered before the call, in order, skipping removed ones.
    void notify(Args... args) const {
        std::vector<std::shared_ptr<Entry>> snapshot;
        {
            std::lock_guard<std::mutex> guard(lock_);
            snapshot = entries_;
        }
        for (const auto& entry : snapshot)
            if (!entry->removed.load()) entry->callback(args...);
    }
    size_t size() const {
        std::lock_guard<std::mutex> guard(lock_);
        return entries_.size();
    }

private:
    struct Entry {
        Token token = 0;
        Callback callback;
        std::atomic<bool> removed{false};
    };
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<Entry>> entries_;
    Token nextToken_ = 0;
};

}  // namespace Platform
