#include "QVWorkerThread.h"

bool QVWorkerThread::start(std::function<void(const Alive& alive)> body) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (alive_) return false;
    alive_ = std::make_shared<std::atomic<bool>>(true);
    Alive alive = alive_;
    // The thread records its own id before the body runs: the body may ask isCurrent() at once,
    // before the starting thread would have stored it.
    thread_ = std::thread([this, body = std::move(body), alive] {
        id_.store(std::this_thread::get_id());
        body(alive);
    });
    id_.store(thread_.get_id());
    return true;
}

bool QVWorkerThread::isStarted() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return alive_ != nullptr;
}

bool QVWorkerThread::isCurrent() const {
    return id_.load() == std::this_thread::get_id();
}

bool QVWorkerThread::join() {
    std::lock_guard<std::mutex> guard(mutex_);  // also waits for start() to record the id
    if (isCurrent()) return false;
    if (thread_.joinable()) {
        thread_.join();
        ended_ = true;
    }
    return ended_ || !alive_;
}

void QVWorkerThread::finish() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (alive_) alive_->store(false);
    if (!thread_.joinable()) return;
    if (id_.load() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
        ended_ = true;
    }
}
