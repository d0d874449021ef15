#pragma once
// In-process display back end for unit tests: the test sets the displays (numbered by name, as
// the X11 back end numbers its monitors), and each change is published as the X11 back end
// would publish it (screens, notices, notification), on the calling thread.
#include <Platform/Display/DisplayBackend.h>

#include <mutex>
#include <optional>

namespace Platform::Display {

class FakeDisplayBackend final : public DisplayBackend {
public:
    std::vector<DisplayDescription> displays() const override;
    std::optional<Size> rootSize() const override;
    // Replaces the display set, then publishes it: the screens, then the notices of
    // reconfigurationChanges(old, new), then the screen-parameters notification.
    void setDisplays(std::vector<DisplayDescription> displays);
    // The root window's size for the next setDisplays(); none (the default) clips nothing.
    void setRootSize(std::optional<Size> size);
    // Delivers one notice exactly as given.
    void postReconfiguration(DisplayID display, uint32_t flags);

private:
    mutable std::mutex mutex_;  // orders setDisplays() calls from several threads
    std::optional<Size> rootSize_;
};

}  // namespace Platform::Display
