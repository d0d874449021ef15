#pragma once
// Base class of operations whose work ends asynchronously. start() runs main() on a thread of its
// own and returns at once; main() (or whatever it hands work to) calls completeOperation() when
// the work has ended. The state goes from not started to executing to finished, or straight to
// finished when the operation was cancelled before start(), and never back.
//
// Changes of "isExecuting" and "isFinished" are announced to key-value observers, before
// (isPrior) and after each change, on the thread that makes it. Owned through std::shared_ptr
// (start() keeps the operation alive until main() returns). Every member may be called from any
// thread.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

class QVAsyncOperation : public std::enable_shared_from_this<QVAsyncOperation> {
public:
    using KeyValueObserver = std::function<void(QVAsyncOperation& operation, std::string_view key, bool isPrior)>;

    virtual ~QVAsyncOperation();

    // Only the first call does anything.
    void start();
    // The work. The base class only calls completeOperation().
    virtual void main();
    // Marks the operation as ended.
    void completeOperation();

    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }
    bool isAsynchronous() const { return true; }
    bool isExecuting() const { return executing_; }
    bool isFinished() const { return finished_; }

    void addKeyValueObserver(KeyValueObserver observer);

private:
    void willChangeValueForKey(std::string_view key);
    void didChangeValueForKey(std::string_view key);
    void announce(std::string_view key, bool isPrior);

    std::atomic<bool> started_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
    std::mutex observersMutex_;
    std::vector<std::shared_ptr<KeyValueObserver>> observers_;
};
