#pragma once
// A queue that runs its operations one at a time, in the order they were added: the next starts
// when the previous one is finished. A cancelled operation that has not started finishes at once
// without running its work. Owned through std::shared_ptr; operations keep it only weakly. Any
// thread.
#include <CorvexFoundation/QVAsyncOperation.h>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class QVNexelOperationQueue : public std::enable_shared_from_this<QVNexelOperationQueue> {
public:
    static std::shared_ptr<QVNexelOperationQueue> serialQueue();

    void addOperation(const std::shared_ptr<QVAsyncOperation>& operation);
    // The operations not yet finished, the running one first.
    std::vector<std::shared_ptr<QVAsyncOperation>> operations() const;

private:
    void operationDidFinish(QVAsyncOperation* operation);
    void startNext();

    mutable std::mutex mutex_;
    std::deque<std::shared_ptr<QVAsyncOperation>> operations_;
    bool running_ = false;
};
