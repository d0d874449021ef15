#pragma once
// The process-wide lock held while any lane delivers a received batch, so that no two channel
// handlers of the process ever run at the same time. Handlers run under it: a handler must not
// wait for another lane's delivery. A mutex rather than a spin lock, since it is held across
// whole handler calls.
#include <atomic>
#include <mutex>
#include <thread>

class QVMessageDeliveryLock {
public:
    static QVMessageDeliveryLock& sharedLock();

    void lock() {
        mutex_.lock();
        owner_.store(std::this_thread::get_id());
    }
    void unlock() {
        owner_.store(std::thread::id());
        mutex_.unlock();
    }
    // Whether the calling thread is delivering right now (a handler is on the stack).
    bool isHeldByCurrentThread() const { return owner_.load() == std::this_thread::get_id(); }

    QVMessageDeliveryLock(const QVMessageDeliveryLock&) = delete;
    QVMessageDeliveryLock& operator=(const QVMessageDeliveryLock&) = delete;

private:
    QVMessageDeliveryLock() = default;
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
};
