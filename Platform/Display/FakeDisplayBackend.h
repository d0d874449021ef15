#pragma once
// In-process display back end for unit tests: the test sets the displays, and each change is
// delivered as the notices the X11 back end would send for it, on the calling thread.
#include <Platform/Display/DisplayBackend.h>

#include <mutex>

namespace Platform::Display {

class FakeDisplayBackend final : public DisplayBackend {
public:
    std::vector<DisplayDescription> displays() const override;
    // Replaces the display set, then delivers reconfigurationChanges(old, new).
    void setDisplays(std::vector<DisplayDescription> displays);
    // Delivers one notice exactly as given.
    void postReconfiguration(DisplayID display, uint32_t flags);

private:
    mutable std::mutex mutex_;
    std::vector<DisplayDescription> displays_;
};

}  // namespace Platform::Display
