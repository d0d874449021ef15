#include <CorvexFoundation/QVAsyncOperation.h>
#include <CorvexFoundation/QVBlockThread.h>
#include <Platform/Base/Thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(QVBlockThread, RunsTheBlockOnAThreadWithItsName) {
    const struct {
        bool named;
        const char* expected;
    } cases[] = {{true, "Update check"}, {false, "QVBlockThread"}};
    for (const auto& c : cases) {
        std::string seen;
        std::thread::id id;
        const auto block = [&] {
            seen = Platform::currentThreadName();
            id = std::this_thread::get_id();
        };
        auto thread = c.named ? QVBlockThread::threadNamed(c.expected, block) : QVBlockThread::threadWithMainBlock(block);
        thread->waitUntilExit();
        EXPECT_EQ(seen, c.expected);
        EXPECT_NE(id, std::this_thread::get_id());
        EXPECT_EQ(thread->name().has_value(), c.named);
    }
}

TEST(QVBlockThread, EveryWaiterWaitsForTheBlockToReturn) {
    std::promise<void> release;
    auto released = release.get_future();
    std::atomic<bool> blockDone{false};
    auto thread = QVBlockThread::threadWithMainBlock([&] {
        released.wait();
        blockDone = true;
    });
    std::atomic<int> waitersDone{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            thread->waitUntilExit();
            EXPECT_TRUE(blockDone);
            ++waitersDone;
        });
    }
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(waitersDone, 0);
    release.set_value();
    for (auto& w : waiters) w.join();
    EXPECT_EQ(waitersDone, 2);
    thread->waitUntilExit();  // already returned: at once
}

TEST(QVBlockThread, LastReferenceMayGoOnTheThreadItself) {
    std::promise<void> release;
    // The block holds its own share of the promise's state: the thread, detached once it lets go
    // of its object, may still be leaving the wait when this test ends and destroys the promise.
    auto released = release.get_future().share();
    std::weak_ptr<QVBlockThread> weak;
    {
        auto thread = QVBlockThread::threadWithMainBlock([released] { released.wait(); });
        weak = thread;
    }
    EXPECT_FALSE(weak.expired());  // the running thread keeps its object
    release.set_value();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!weak.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(weak.expired());
}

// Records the operation's key-value announcements and lets the test wait for the last one.
class Recorder {
public:
    void attach(QVAsyncOperation& operation) {
        operation.addKeyValueObserver([this](QVAsyncOperation& op, std::string_view key, bool isPrior) {
            std::lock_guard lock(mutex_);
            events_.emplace_back(std::string(key) + (isPrior ? " will" : " did"));
            if (!isPrior && key == "isFinished") finished_ = op.isFinished();
            changed_.notify_all();
        });
    }
    std::vector<std::string> waitForFinished() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [this] { return finished_; });
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    bool finished_ = false;
};

class RecordingOperation : public QVAsyncOperation {
public:
    void main() override {
        ++mainRuns;
        mainThread = std::this_thread::get_id();
        // The work ends later, on another thread.
        QVBlockThread::threadNamed("finisher", [self = shared_from_this()] { self->completeOperation(); });
    }
    std::atomic<int> mainRuns{0};
    std::thread::id mainThread;
};

TEST(QVAsyncOperation, CancelledOperationFinishesWithoutExecuting) {
    auto operation = std::make_shared<RecordingOperation>();
    Recorder recorder;
    recorder.attach(*operation);
    operation->cancel();
    operation->start();
    EXPECT_EQ(recorder.waitForFinished(), (std::vector<std::string>{"isFinished will", "isFinished did"}));
    EXPECT_TRUE(operation->isFinished());
    EXPECT_FALSE(operation->isExecuting());
    EXPECT_EQ(operation->mainRuns, 0);
}

TEST(QVAsyncOperation, StateChangesInOrderAndMainRunsOnceOnItsOwnThread) {
    const std::vector<std::string> expected = {"isExecuting will", "isExecuting did", "isFinished will",
                                               "isExecuting will", "isExecuting did", "isFinished did"};
    auto base = std::make_shared<QVAsyncOperation>();
    Recorder baseRecorder;
    baseRecorder.attach(*base);
    EXPECT_TRUE(base->isAsynchronous());
    base->start();
    EXPECT_EQ(baseRecorder.waitForFinished(), expected);
    EXPECT_FALSE(base->isExecuting());
    EXPECT_TRUE(base->isFinished());

    auto operation = std::make_shared<RecordingOperation>();
    Recorder recorder;
    recorder.attach(*operation);
    operation->start();
    operation->start();
    EXPECT_EQ(recorder.waitForFinished(), expected);
    EXPECT_EQ(operation->mainRuns, 1);
    EXPECT_NE(operation->mainThread, std::this_thread::get_id());
}

}  // namespace
