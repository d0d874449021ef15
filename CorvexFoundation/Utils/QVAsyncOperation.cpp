#include "QVAsyncOperation.h"

#include "QVBlockThread.h"

namespace {
constexpr std::string_view kIsExecuting = "isExecuting";
constexpr std::string_view kIsFinished = "isFinished";
}  // namespace

QVAsyncOperation::~QVAsyncOperation() = default;

void QVAsyncOperation::start() {
    // Running main() twice would do the work twice.
    if (started_.exchange(true)) return;
    if (isCancelled()) {
        willChangeValueForKey(kIsFinished);
        finished_ = true;
        didChangeValueForKey(kIsFinished);
        return;
    }
    willChangeValueForKey(kIsExecuting);
    executing_ = true;
    didChangeValueForKey(kIsExecuting);
    QVBlockThread::threadNamed("QVAsyncOperation", [self = shared_from_this()] { self->main(); });
}

void QVAsyncOperation::main() {
    completeOperation();
}

void QVAsyncOperation::completeOperation() {
    willChangeValueForKey(kIsFinished);
    willChangeValueForKey(kIsExecuting);
    executing_ = false;
    finished_ = true;
    didChangeValueForKey(kIsExecuting);
    didChangeValueForKey(kIsFinished);
}

void QVAsyncOperation::addKeyValueObserver(KeyValueObserver observer) {
    std::lock_guard lock(observersMutex_);
    observers_.push_back(std::make_shared<KeyValueObserver>(std::move(observer)));
}

void QVAsyncOperation::willChangeValueForKey(std::string_view key) {
    announce(key, true);
}

void QVAsyncOperation::didChangeValueForKey(std::string_view key) {
    announce(key, false);
}

void QVAsyncOperation::announce(std::string_view key, bool isPrior) {
    std::vector<std::shared_ptr<KeyValueObserver>> observers;
    {
        std::lock_guard lock(observersMutex_);
        observers = observers_;
    }
    // Outside the lock: an observer may add observers.
    for (const auto& observer : observers) (*observer)(*this, key, isPrior);
}
