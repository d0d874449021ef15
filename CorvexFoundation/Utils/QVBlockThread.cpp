#include "QVBlockThread.h"

#include <Platform/Base/Thread.h>

namespace {
constexpr const char* kClassName = "QVBlockThread";
}

QVBlockThread::QVBlockThread(Private, std::optional<std::string> name) : name_(std::move(name)) {}

std::shared_ptr<QVBlockThread> QVBlockThread::threadNamed(std::string name, std::function<void()> mainBlock) {
    return start(std::move(name), std::move(mainBlock));
}

std::shared_ptr<QVBlockThread> QVBlockThread::threadWithMainBlock(std::function<void()> mainBlock) {
    return start(std::nullopt, std::move(mainBlock));
}

std::shared_ptr<QVBlockThread> QVBlockThread::start(std::optional<std::string> name, std::function<void()> mainBlock) {
    auto thread = std::make_shared<QVBlockThread>(Private{}, std::move(name));
    thread->thread_ = std::thread([self = thread, block = std::move(mainBlock)]() mutable {
        Platform::setCurrentThreadName(self->name_.value_or(kClassName));
        if (block) block();
        block = nullptr;  // what the block holds goes before waiters wake
        self->exited_.count_down();
        self.reset();  // may destroy the object here, on its own thread
    });
    return thread;
}

QVBlockThread::~QVBlockThread() {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void QVBlockThread::waitUntilExit() {
    exited_.wait();
}
