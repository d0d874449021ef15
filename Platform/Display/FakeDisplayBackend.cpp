#include "FakeDisplayBackend.h"

#include "Reconfiguration.h"

namespace Platform::Display {

std::vector<DisplayDescription> FakeDisplayBackend::displays() const {
    std::lock_guard lock(mutex_);
    return displays_;
}

void FakeDisplayBackend::setDisplays(std::vector<DisplayDescription> displays) {
    std::vector<std::pair<DisplayID, uint32_t>> changes;
    {
        std::lock_guard lock(mutex_);
        changes = reconfigurationChanges(displays_, displays);
        displays_ = std::move(displays);
    }
    for (const auto& [display, flags] : changes) deliverReconfiguration(display, flags);
}

void FakeDisplayBackend::postReconfiguration(DisplayID display, uint32_t flags) {
    deliverReconfiguration(display, flags);
}

}  // namespace Platform::Display
