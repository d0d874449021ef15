#include "Thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <future>

namespace Platform {

namespace {

thread_local std::string tThreadName;
thread_local bool tThreadNamed = false;

bool isUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string threadNameCut(const std::string& name, std::size_t maxBytes) {
    std::size_t length = std::min(name.find('\0'), name.size());
    if (length <= maxBytes) return name.substr(0, length);
    length = maxBytes;
    while (length > 0 && isUtf8Continuation(name[length])) --length;
    return name.substr(0, length);
}

void setCurrentThreadName(const std::string& name) {
    tThreadName = name;
    tThreadNamed = true;
    pthread_setname_np(pthread_self(), threadNameCut(name).c_str());
}

std::string currentThreadName() {
    if (tThreadNamed) return tThreadName;
    char buffer[64] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
    return buffer;
}

bool isMainThread() {
    // Asked on every runtime-tree change: two system calls each time would dominate it.
    thread_local const bool isMain = static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
    return isMain;
}

struct RunLoopThread::State {
    std::atomic<bool> stopping{false};
    std::mutex mutex;  // orders performAndWait's posts against the loop's end
    bool accepting = true;
};

RunLoopThread::RunLoopThread(std::string name)
    : name_(std::move(name)), state_(std::make_shared<State>()) {
    std::promise<std::shared_ptr<RunLoop>> started;
    std::future<std::shared_ptr<RunLoop>> loop = started.get_future();
    thread_ = std::thread([state = state_, name = name_, &started] {
        setCurrentThreadName(name);
        std::shared_ptr<RunLoop> loop = RunLoop::current().shared_from_this();
        started.set_value(loop);
        const std::function<bool()> stopping = [&state] { return state->stopping.load(); };
        while (!stopping()) loop->runUntil(stopping, std::chrono::nanoseconds::max());
        {
            std::lock_guard lock(state->mutex);
            state->accepting = false;
        }
        loop->discardPending();
    });
    threadId_ = thread_.get_id();
    loop_ = loop.get();
}

RunLoopThread::~RunLoopThread() {
    stop();
    // Destroyed on its own thread: the thread ends by itself once its current work returns.
    if (threadId_ == std::this_thread::get_id()) thread_.detach();
}

void RunLoopThread::performAndWait(std::function<void()> function) {
    if (!function) return;
    if (loop_->isCurrent()) {
        function();
        return;
    }
    // Signalled when the posted function has run, or when the loop drops it unrun.
    struct Completion {
        std::mutex mutex;
        std::condition_variable cv;
        bool finished = false;
    };
    struct Signal {
        std::shared_ptr<Completion> completion;
        ~Signal() {
            std::lock_guard lock(completion->mutex);
            completion->finished = true;
            completion->cv.notify_all();
        }
    };
    auto completion = std::make_shared<Completion>();
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->accepting || state_->stopping.load()) return;
        std::shared_ptr<Signal> signal(new Signal{completion});
        loop_->post([signal = std::move(signal), function = std::move(function)] { function(); });
    }
    std::unique_lock lock(completion->mutex);
    completion->cv.wait(lock, [&] { return completion->finished; });
}

void RunLoopThread::stop() {
    if (!state_->stopping.exchange(true)) loop_->post([] {});  // wakes the loop to see the flag
    if (threadId_ == std::this_thread::get_id()) return;  // never joins itself
    std::lock_guard lock(joinMutex_);
    if (thread_.joinable()) thread_.join();
}

}  // namespace Platform
