#include "FakeDisplayBackend.h"

#include "Reconfiguration.h"

namespace Platform::Display {

std::vector<DisplayDescription> FakeDisplayBackend::displays() const {
    return publisher()->latest().displays;
}

std::optional<Size> FakeDisplayBackend::rootSize() const {
    std::lock_guard lock(mutex_);
    return rootSize_;
}

void FakeDisplayBackend::setDisplays(std::vector<DisplayDescription> displays) {
    {
        std::lock_guard lock(mutex_);
        publisher()->update({std::move(displays), rootSize_});
    }
    publisher()->publish();
}

void FakeDisplayBackend::setRootSize(std::optional<Size> size) {
    std::lock_guard lock(mutex_);
    rootSize_ = size;
}

void FakeDisplayBackend::postReconfiguration(DisplayID display, uint32_t flags) {
    deliverReconfiguration(display, flags);
}

}  // namespace Platform::Display
