#pragma once
// Display back end on an X server's RandR 1.5 monitors (older servers: the active outputs). Each
// active monitor is one display, numbered by assignDisplayIDs(). Its EDID (and vendor number)
// comes from its first output's "EDID" property; an output-less monitor's from the root property
// "_QV_EDID_<name>". Its scale is 2 when the root property "_QV_SCALE_<name>" says 2, else 1.
// Its ICC profile is the root property "_ICC_PROFILE" for the first display (the primary one)
// and "_ICC_PROFILE_<n>" for the n-th after it, re-read on every read of the displays.
//
// A thread of its own ("X11DisplayEvents") watches the root window for RandR notices, for
// ConfigureNotify (adding or deleting a monitor shows only as the latter) and for changes of our
// root properties, re-reads the displays after each burst of events, and posts their publication
// (DisplayPublisher.h: screens, notices, notification) to the main run loop. refresh() reads and
// publishes on the calling thread. Destroying the back end stops and joins that thread and closes
// the connection; publications already posted still deliver their notices. A server that goes
// away ends that thread, not the process, and leaves the last displays read in place.
#include <Platform/Display/DisplayBackend.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform::Display {

class X11DisplayBackend final : public DisplayBackend {
public:
    // Connects to the named X server; null when it cannot be reached or lacks RandR 1.3. Servers
    // without RandR 1.5, or every server when activeOutputsOnly is set, are read by their
    // active outputs, each named after the output.
    static std::shared_ptr<X11DisplayBackend> open(const std::string& displayName, bool activeOutputsOnly = false);
    ~X11DisplayBackend() override;
    X11DisplayBackend(const X11DisplayBackend&) = delete;
    X11DisplayBackend& operator=(const X11DisplayBackend&) = delete;

    std::vector<DisplayDescription> displays() const override;
    std::optional<Size> rootSize() const override;
    void refresh() override;

    // Adds, or replaces, a RandR monitor without outputs (a virtual display) named `name` over
    // `frame` on the named X server, through a connection of its own. False when the server
    // cannot be reached or refuses.
    static bool setVirtualMonitor(const std::string& displayName, const std::string& name, Rect frame);
    // Publishes, or with an empty value withdraws, the EDID or the scale of an output-less
    // monitor as root-window properties of ours named after the monitor ("_QV_EDID_<name>", 8-bit
    // INTEGER; "_QV_SCALE_<name>", 32-bit CARDINAL). False when the server cannot be reached.
    static bool setMonitorEDID(const std::string& displayName, const std::string& name, const std::vector<uint8_t>& edid);
    static bool setMonitorScale(const std::string& displayName, const std::string& name, int scale);
    // Publishes, or with an empty profile withdraws, the ICC profile of the screen at that index
    // of the screen order. False when the server cannot be reached or the profile is too large.
    static bool setScreenICCProfile(const std::string& displayName, std::size_t screenIndex,
                                    const std::vector<uint8_t>& profile);
    // Deletes the named monitor; false when the server cannot be reached or has no such monitor.
    static bool deleteMonitor(const std::string& displayName, const std::string& name);

    struct Impl;
    explicit X11DisplayBackend(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace Platform::Display
