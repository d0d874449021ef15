#pragma once
// Where monitors and their backlight come from: each monitor of the desktop with its display
// number, the handle of the output that drives it (0 when none), its EDID and the output's name;
// and an output's brightness as 0.0–1.0. The X11 back end reads RandR's "Backlight" output
// property on one connection of its own; the Linux back end (QVLinuxBacklight.h) adds the
// kernel's backlight devices and DDC/CI. Tests may give another. Thread-safe.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct QVBacklightMonitor {
    uint32_t displayID = 0;
    uint32_t output = 0;
    std::vector<uint8_t> edid;
    std::string outputName;  // "eDP-1", "HDMI-1"
};

class QVMonitorBacklight {
public:
    virtual ~QVMonitorBacklight() = default;
    // At most `limit` monitors; none when the desktop cannot be read.
    virtual std::optional<std::vector<QVBacklightMonitor>> monitors(size_t limit) = 0;
    // The brightness, or none with a reason.
    virtual std::optional<double> brightness(uint32_t output, std::string* reason) = 0;
    // Sets a value already in [0, 1]; false with a reason.
    virtual bool setBrightness(uint32_t output, double value, std::string* reason) = 0;

    // The X server of displayName ("" for $DISPLAY); null when it cannot be reached.
    static std::shared_ptr<QVMonitorBacklight> x11Backlight(const std::string& displayName = "");
    // The process's back end: the one set, else every path of this system to the monitors of
    // $DISPLAY's X server (made on first use; QVLinuxBacklight).
    static std::shared_ptr<QVMonitorBacklight> shared();
    static void setShared(std::shared_ptr<QVMonitorBacklight> backlight);
};

// The product name of an EDID (its 0xFC descriptor), or none.
std::optional<std::string> QVDisplayNameFromEDID(const std::vector<uint8_t>& edid);
