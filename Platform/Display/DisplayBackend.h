#pragma once
// Where the display layer gets its facts from: the X11 RandR back end in production, a fake in
// unit tests. A back end reports the online displays and delivers reconfiguration notices through
// its publisher (DisplayPublisher.h), which feeds the screens and deliverReconfiguration()
// (Reconfiguration.h). Implementations are thread-safe.
#include <Platform/Display/Display.h>
#include <Platform/Display/DisplayPublisher.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Platform::Display {

class DisplayBackend {
public:
    DisplayBackend();
    virtual ~DisplayBackend();
    DisplayBackend(const DisplayBackend&) = delete;
    DisplayBackend& operator=(const DisplayBackend&) = delete;
    // The online displays, the main display first when there is one.
    virtual std::vector<DisplayDescription> displays() const = 0;
    // The display's vendor number from its EDID; 0 for an unknown display or one without EDID.
    virtual uint32_t vendorNumber(DisplayID display) const;
    // The root window's size in pixels, when the back end has one.
    virtual std::optional<Size> rootSize() const;
    // Re-reads the displays and publishes them on the calling thread; the default publishes the
    // newest set the back end stored.
    virtual void refresh();
    // Where the back end's display sets go; shared with publications queued for later.
    const std::shared_ptr<DisplayPublisher>& publisher() const { return publisher_; }

private:
    std::shared_ptr<DisplayPublisher> publisher_;
};

}  // namespace Platform::Display
