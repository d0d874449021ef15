#pragma once
// A thread that works for one owner object (a transmitter's consumer, a run time's receive
// thread). The owner's destructor calls finish(): the thread is joined when the owner dies on
// another thread, and detached when it dies on the thread itself (a callback dropped the last
// reference); the body then sees its alive flag false and must not touch the owner again.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QVWorkerThread {
public:
    using Alive = std::shared_ptr<const std::atomic<bool>>;

    QVWorkerThread() = default;
    ~QVWorkerThread() { finish(); }
    QVWorkerThread(const QVWorkerThread&) = delete;
    QVWorkerThread& operator=(const QVWorkerThread&) = delete;

    // Starts the body once; later calls return false.
    bool start(std::function<void(const Alive& alive)> body);
    bool isStarted() const;
    // True on the thread itself, from the first statement of its body on.
    bool isCurrent() const;
    // Joins unless called on the thread itself (no thread joins itself). True once it has ended.
    bool join();
    // For the owner's destructor: marks the owner gone, then joins or detaches.
    void finish();

private:
    mutable std::mutex mutex_;
    std::thread thread_;
    std::atomic<std::thread::id> id_{};
    std::shared_ptr<std::atomic<bool>> alive_;
    bool ended_ = false;
};
