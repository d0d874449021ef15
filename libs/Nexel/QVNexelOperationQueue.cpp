#include "QVNexelOperationQueue.h"

std::shared_ptr<QVNexelOperationQueue> QVNexelOperationQueue::serialQueue() {
    return std::make_shared<QVNexelOperationQueue>();
}

void QVNexelOperationQueue::addOperation(const std::shared_ptr<QVAsyncOperation>& operation) {
    std::weak_ptr<QVNexelOperationQueue> weak = weak_from_this();
    operation->addKeyValueObserver([weak](QVAsyncOperation& op, std::string_view key, bool isPrior) {
        if (isPrior || key != "isFinished" || !op.isFinished()) return;
        if (auto queue = weak.lock()) queue->operationDidFinish(&op);
    });
    {
        std::lock_guard lock(mutex_);
        operations_.push_back(operation);
    }
    startNext();
}

std::vector<std::shared_ptr<QVAsyncOperation>> QVNexelOperationQueue::operations() const {
    std::lock_guard lock(mutex_);
    return {operations_.begin(), operations_.end()};
}

void QVNexelOperationQueue::operationDidFinish(QVAsyncOperation* operation) {
    {
        std::lock_guard lock(mutex_);
        if (operations_.empty() || operations_.front().get() != operation) return;
        operations_.pop_front();
        running_ = false;
    }
    startNext();
}

void QVNexelOperationQueue::startNext() {
    std::shared_ptr<QVAsyncOperation> next;
    {
        std::lock_guard lock(mutex_);
        if (running_ || operations_.empty()) return;
        running_ = true;
        next = operations_.front();
    }
    // Outside the lock: a cancelled operation finishes inside start() and starts the one after.
    next->start();
}
