#pragma once
// Thread names and facts, and RunLoopThread: a named thread that runs its own run loop.
#include <Platform/Base/RunLoop.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Platform {

// Names the calling thread. The system name is cut to 15 bytes (the kernel's limit) at a UTF-8
// character boundary; currentThreadName() keeps the full name.
void setCurrentThreadName(const std::string& name);
// The name given by setCurrentThreadName() on this thread, else the system's name for it.
std::string currentThreadName();
// The longest prefix of name that fits in maxBytes without splitting a UTF-8 character or
// passing an embedded NUL.
std::string threadNameCut(const std::string& name, std::size_t maxBytes = 15);
// Whether the caller is the process's main thread.
bool isMainThread();

// Starts a thread named `name` that runs its own run loop until stop(). Owned by one object;
// runLoop(), performAndWait() and stop() may be called from any thread. Work posted to the loop
// after stop() is dropped.
class RunLoopThread {
public:
    explicit RunLoopThread(std::string name);
    // Stops the thread; joins it unless called on that thread, which then ends on its own.
    ~RunLoopThread();
    RunLoopThread(const RunLoopThread&) = delete;
    RunLoopThread& operator=(const RunLoopThread&) = delete;

    RunLoop& runLoop() { return *loop_; }
    const std::string& name() const { return name_; }

    // Runs function on the thread and waits for it to return; runs it at once when called on the
    // thread itself. After stop() it does not run the function and returns at once.
    void performAndWait(std::function<void()> function);

    // Ends the loop once its current work is done and joins the thread (never from the thread
    // itself). Idempotent.
    void stop();

private:
    // Shared with the thread, which may outlive this object when it is destroyed on the thread.
    struct State;

    const std::string name_;
    std::shared_ptr<State> state_;
    std::shared_ptr<RunLoop> loop_;
    std::mutex joinMutex_;
    std::thread thread_;
    std::thread::id threadId_;
};

}  // namespace Platform
