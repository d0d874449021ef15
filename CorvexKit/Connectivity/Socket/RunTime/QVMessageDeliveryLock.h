#pragma once
// The process-wide lock held while any lane delivers a received batch, so that no two channel
// handlers of the process ever run at the same time. Handlers run under it: a handler must not
// wait for another lane's delivery. A mutex rather than a spin lock, since it is held across
// whole handler calls.
#include <mutex>

class QVMessageDeliveryLock {
public:
    static QVMessageDeliveryLock& sharedLock();

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

    QVMessageDeliveryLock(const QVMessageDeliveryLock&) = delete;
    QVMessageDeliveryLock& operator=(const QVMessageDeliveryLock&) = delete;

private:
    QVMessageDeliveryLock() = default;
    std::mutex mutex_;
};
