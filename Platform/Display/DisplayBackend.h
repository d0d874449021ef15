#pragma once
// Where the display layer gets its facts from: the X11 RandR back end in production, a fake in
// unit tests. A back end reports the online displays and delivers reconfiguration notices through
// deliverReconfiguration() (Reconfiguration.h). Implementations are thread-safe.
#include <Platform/Display/Display.h>

#include <cstdint>
#include <vector>

namespace Platform::Display {

class DisplayBackend {
public:
    virtual ~DisplayBackend();
    // The online displays, the main display first when there is one.
    virtual std::vector<DisplayDescription> displays() const = 0;
    // The display's vendor number from its EDID; 0 for an unknown display or one without EDID.
    virtual uint32_t vendorNumber(DisplayID display) const;
};

}  // namespace Platform::Display
