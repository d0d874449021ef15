#pragma once
// The window system's screens, one per display (RandR monitor on X11), in points.
//
// Coordinates: a screen's frame() is in global "Cocoa" points (origin at the bottom-left corner
// of the first screen, y up). The first screen is the primary monitor, else the one at root
// pixel (0, 0), else the first listed. For a monitor with root rectangle (x, y, w, h) and scale
// s, with the first screen at root (Px, Py) and H its height in points:
//   Quartz frame (x − Px, y − Py, w / s, h / s)   (global, y down)
//   Cocoa frame  (x − Px, H − (y − Py) − h / s, w / s, h / s)
//
// Identity: there is one Screen object per display number for the life of the process, so two
// handles to the same number are the same object. A screen whose display goes away is
// detached: it keeps its last facts and isAttached() turns false until a display with its
// number comes back.
//
// Facts are re-read from the display back end (Reconfiguration.h: X11 in production, the fake in
// unit tests) by refresh() on the calling thread, and by the X11 back end's events on the main
// run loop. A refresh updates the list, then delivers the reconfiguration notices, then posts
// ScreenParametersDidChangeNotification on NotificationCenter::defaultCenter(), all on its thread.
// The first read after the process's back end was replaced refreshes from the new one. Every function here is
// thread-safe; reads return a consistent snapshot of the facts of the last refresh.
#include <Platform/Base/Geometry.h>
#include <Platform/Display/Display.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

// Posted after every refresh that changed the screen list or a screen's facts.
inline constexpr const char* ScreenParametersDidChangeNotification = "NSApplicationDidChangeScreenParametersNotification";

// The keys of a screen's device description; each may be missing.
struct ScreenDeviceDescription {
    std::optional<uint32_t> screenNumber;  // "NSScreenNumber": the display number
    std::optional<Size> deviceSize;        // "NSDeviceSize": the frame's size in points
};

class Screen {
public:
    // Attached screens, the first screen first; empty without displays.
    static std::vector<std::shared_ptr<Screen>> screens();
    // The screen holding the key window when the window layer provides one, else the first
    // screen; null without screens.
    static std::shared_ptr<Screen> mainScreen();
    // The window layer's answer for mainScreen(); an empty function (the default) or a null
    // result falls back to the first screen.
    static void setMainScreenProvider(std::function<std::shared_ptr<Screen>()> provider);
    // The object for a display number, attached or detached; null for a number never seen.
    static std::shared_ptr<Screen> screenForDisplayNumber(Display::DisplayID number);
    // Re-reads the back end now; from any thread.
    static void refresh();
    // Changes whenever screens() or any attached screen's facts may give something new (the back
    // end or its displays changed): what was worked out from them under one version still holds.
    static uint64_t factsVersion();
    // For the back ends' publisher (DisplayPublisher.h): makes `displays` of the back end of
    // the given generation the screens' facts, by the conversion above (each monitor clipped to
    // the root window of `rootSize` when given). True when the list or a screen's facts changed.
    static bool update(uint64_t backendGeneration, const std::vector<Display::DisplayDescription>& displays,
                       std::optional<Size> rootSize);

    Display::DisplayID displayNumber() const;
    std::string name() const;        // the monitor's name
    Rect frame() const;              // global Cocoa points
    double backingScaleFactor() const;
    ScreenDeviceDescription deviceDescription() const;
    std::vector<uint8_t> edid() const;  // empty when the display has none
    // The ICC profile the window system publishes for the screen (X11: the "_ICC_PROFILE" root
    // properties), as of the last refresh; empty when none is published.
    std::vector<uint8_t> iccProfile() const;
    uint32_t vendorNumber() const;      // from the EDID; 0 without
    Rect rootPixelRect() const;         // the monitor's rectangle on the root window, pixels
    bool isAttached() const;

    // Within this screen: a point in the screen's own top-left coordinates (points, y down)
    // and the root-window pixel it falls on, both ways (scale and root origin applied).
    Point rootPixelFromScreenPoint(Point topLeftPoint) const;
    Point screenPointFromRootPixel(Point rootPixel) const;

    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    struct State;
    explicit Screen(Display::DisplayID number);

private:
    std::unique_ptr<State> state_;
};

}  // namespace Platform
