#pragma once
// Keeps the key poster's activeHardwareModifierKeys in step with the modifier keys held on the
// user's own keyboards: a thread of its own waits for raw key events of the X server (a
// KeyEventReader), and each burst reaches the main run loop, where the hardware watcher's flags
// are stored. Our own and XTest's keys never count. Made on the main thread; the thread stops
// when the object goes.
#include <cstddef>
#include <memory>
#include <string>

class QVMacHardwareKeyWatcher {
public:
    // Null when the X server cannot be reached or lacks XInput 2.2 ("" for $DISPLAY).
    static std::unique_ptr<QVMacHardwareKeyWatcher> watchDisplay(const std::string& displayName);
    ~QVMacHardwareKeyWatcher();
    // Key events that reached the main run loop so far.
    std::size_t samplesSeen() const;

    struct Impl;
    explicit QVMacHardwareKeyWatcher(std::shared_ptr<Impl> impl);

private:
    std::shared_ptr<Impl> impl_;
};
