#include "QVMacHardwareKeyWatcher.h"

#include <Event/QVMacEventCenter.h>

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/ErrnoText.h>
#include <Platform/Base/Poll.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Display/KeyEventReader.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

struct QVMacHardwareKeyWatcher::Impl : std::enable_shared_from_this<Impl> {
    std::unique_ptr<Platform::Display::KeyEventReader> reader;
    int wakeFd = -1;
    std::thread thread;
    // Main thread only.
    Platform::Display::HardwareModifierWatcher watcher;
    std::size_t samplesSeen = 0;

    ~Impl() {
        if (wakeFd >= 0) close(wakeFd);
    }

    void run(std::weak_ptr<Impl> weak) {
        const int fd = reader->fileDescriptor();
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (Platform::pollUntilReady(fds, 2) < 0) {
                QVLogError("Hardware key watcher stopped, poll failed: %@", QVErrnoText(errno));
                return;
            }
            if (fds[1].revents) return;
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
            auto keys = reader->readKeys();
            if (keys.empty()) continue;
            Platform::RunLoop::main().post([weak, keys = std::move(keys)] {
                const auto self = weak.lock();
                if (!self) return;
                bool changed = false;
                for (const auto& key : keys) changed |= self->watcher.update(key);
                self->samplesSeen += keys.size();
                if (changed) QVMacEventCenter::sharedCenter().HIDKey().setActiveHardwareModifierKeys(self->watcher.flags());
            });
        }
    }
};

std::unique_ptr<QVMacHardwareKeyWatcher> QVMacHardwareKeyWatcher::watchDisplay(const std::string& displayName) {
    auto impl = std::make_shared<Impl>();
    impl->reader = Platform::Display::KeyEventReader::open(displayName);
    if (!impl->reader) return nullptr;
    impl->wakeFd = eventfd(0, EFD_CLOEXEC);
    if (impl->wakeFd < 0) return nullptr;
    impl->thread = std::thread([raw = impl.get(), weak = std::weak_ptr<Impl>(impl)] { raw->run(weak); });
    return std::make_unique<QVMacHardwareKeyWatcher>(std::move(impl));
}

QVMacHardwareKeyWatcher::QVMacHardwareKeyWatcher(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::size_t QVMacHardwareKeyWatcher::samplesSeen() const {
    return impl_->samplesSeen;
}

QVMacHardwareKeyWatcher::~QVMacHardwareKeyWatcher() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(impl_->wakeFd, &one, sizeof one);
    if (impl_->thread.joinable()) impl_->thread.join();
}
