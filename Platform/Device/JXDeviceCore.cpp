#include "JXDeviceCore.h"

#include <Platform/Display/DisplayConfiguration.h>

#include "JXConstants.h"
#include "JXFunctions.h"
#include "JXMemoryStateStore.h"
#include "JXX11StateStore.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Thread.h>
#include <Platform/Display/Display.h>
#include <Platform/Display/Screen.h>
#include <Platform/PropertyList/PlistValue.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <utility>

using Platform::Rect;
using Platform::Size;

namespace JXRecords {

namespace {
uint32_t at(const std::vector<uint32_t>& values, size_t index, uint32_t fallback = 0) {
    return index < values.size() ? values[index] : fallback;
}

JXRaisedError raised(const JXStateStore& store, const char* countKey, const char* textKey) {
    const auto values = store.numbers(countKey);
    JXRaisedError result;
    result.count = at(values, 0);
    result.error = QVError{JXDeviceErrorDomain, static_cast<long>(static_cast<int32_t>(at(values, 1))), store.text(textKey)};
    return result;
}
}  // namespace

JXDeviceState device(const JXStateStore& store) { return deviceFromNumbers(store.numbers(Device)); }

std::vector<uint32_t> numbersFromDevice(const JXDeviceState& state) {
    return {state.plugNumber, state.plugged ? 1u : 0u, static_cast<uint32_t>(state.identity),
            state.firmwareSupported ? 1u : 0u};
}

JXDeviceState deviceFromNumbers(const std::vector<uint32_t>& values) {
    JXDeviceState state;
    state.plugNumber = at(values, 0);
    state.plugged = at(values, 1) != 0;
    state.identity = static_cast<int>(at(values, 2, JXDeviceProxy::IdentityUSBC));
    state.firmwareSupported = at(values, 3, 1) != 0;
    return state;
}

JXRaisedError criticalError(const JXStateStore& store) { return raised(store, Critical, CriticalText); }

JXRaisedError setupFault(const JXStateStore& store) {
    auto fault = raised(store, SetupFault, SetupFaultText);
    fault.error.domain = JXDeviceSetupManagerErrorDomain;
    return fault;
}

std::optional<JXDisplayConfig> displayConfig(const JXStateStore& store) {
    const auto values = store.numbers(Display);
    if (values.size() < 3) return std::nullopt;
    return JXDisplayConfig::displayConfigWithWidthHeightRetina(static_cast<uint16_t>(values[0]),
                                                               static_cast<uint16_t>(values[1]), values[2] != 0);
}

bool raise(JXStateStore& store, const char* countKey, const char* textKey, long code, const std::string& text) {
    if (!store.setText(textKey, text)) return false;
    return store
        .updateNumbers(countKey,
                       [code](std::vector<uint32_t>& values) {
                           values = {at(values, 0) + 1, static_cast<uint32_t>(static_cast<int32_t>(code))};
                       })
        .has_value();
}

bool followDeviceOutputs(JXStateStore& store) {
    const auto outputs = store.deviceOutputs();
    const auto device = JXRecords::device(store);
    if (device.plugged) {
        const auto source = store.numbers(DeviceOutput);
        const bool fromOutput = source.size() >= 2 && source[0] == device.plugNumber;
        // A simulated plug, or its output is still there.
        if (!fromOutput || std::find(outputs.begin(), outputs.end(), source[1]) != outputs.end()) return false;
    } else if (outputs.empty()) {
        return false;
    }
    const int identity = outputs.empty() ? device.identity : JXHostNativeIdentity();
    uint32_t plugNumber = 0;
    store.updateNumbers(Device, [&](std::vector<uint32_t>& values) {
        JXDeviceState state = deviceFromNumbers(values);
        // Another writer came first; its change brings the next look.
        if (state.plugNumber != device.plugNumber || state.plugged != device.plugged) return;
        state.plugged = !outputs.empty();
        if (state.plugged) {
            plugNumber = ++state.plugNumber;
            state.identity = identity;
        }
        values = numbersFromDevice(state);
    });
    if (plugNumber) store.setNumbers(DeviceOutput, {plugNumber, outputs.front()});
    return true;
}

}  // namespace JXRecords

bool JXEDIDCarriesDeviceVendor(std::span<const uint8_t> edid) {
    return Platform::Display::vendorNumberFromEDID(edid) == JXDisplayCorvexCoVendorID;
}

std::vector<uint8_t> JXDeviceDisplayEDID(int pixelWidth, int pixelHeight) {
    std::vector<uint8_t> e(128, 0);
    const uint8_t header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    std::memcpy(e.data(), header, sizeof header);
    e[8] = static_cast<uint8_t>(JXDisplayCorvexCoVendorID >> 8);
    e[9] = static_cast<uint8_t>(JXDisplayCorvexCoVendorID & 0xff);
    e[10] = 0x01;  // product code, little-endian
    e[16] = 1;     // week 1 of 2016
    e[17] = 26;
    e[18] = 1;  // EDID 1.4
    e[19] = 4;
    e[20] = 0xa5;  // digital input, 8 bits per colour, DisplayPort
    e[21] = static_cast<uint8_t>(std::clamp(pixelWidth * 254 / 9600 / 10, 1, 255));  // size in cm at 96 dpi
    e[22] = static_cast<uint8_t>(std::clamp(pixelHeight * 254 / 9600 / 10, 1, 255));
    e[23] = 120;   // gamma 2.2
    e[24] = 0x06;  // RGB colour, preferred timing is native
    for (int i = 38; i < 54; ++i) e[i] = 0x01;  // no standard timings
    // Descriptor 1: the preferred detailed timing at 60 Hz with small blanking.
    const int hActive = std::clamp(pixelWidth, 1, 4095), vActive = std::clamp(pixelHeight, 1, 4095);
    const int hBlank = 160, vBlank = 40;
    const long clock10kHz = static_cast<long>(hActive + hBlank) * (vActive + vBlank) * 60 / 10000;
    uint8_t* d = e.data() + 54;
    d[0] = static_cast<uint8_t>(clock10kHz & 0xff);
    d[1] = static_cast<uint8_t>((clock10kHz >> 8) & 0xff);
    d[2] = static_cast<uint8_t>(hActive & 0xff);
    d[3] = static_cast<uint8_t>(hBlank & 0xff);
    d[4] = static_cast<uint8_t>(((hActive >> 8) << 4) | (hBlank >> 8));
    d[5] = static_cast<uint8_t>(vActive & 0xff);
    d[6] = static_cast<uint8_t>(vBlank & 0xff);
    d[7] = static_cast<uint8_t>(((vActive >> 8) << 4) | (vBlank >> 8));
    d[8] = 48;  // front porch and sync widths
    d[9] = 32;
    d[10] = 0x35;
    d[17] = 0x1e;  // digital separate sync
    // Descriptor 2: the display's name.
    uint8_t* n = e.data() + 72;
    n[3] = 0xfc;
    const char name[] = "Nexel View\n   ";
    std::memcpy(n + 5, name, 13);
    // Descriptors 3 and 4: dummies.
    e[90 + 3] = 0x10;
    e[108 + 3] = 0x10;
    uint8_t sum = 0;
    for (int i = 0; i < 127; ++i) sum = static_cast<uint8_t>(sum + e[i]);
    e[127] = static_cast<uint8_t>(0x100 - sum);
    return e;
}

namespace {

QVError deviceError(long code, std::string description) {
    return QVError{JXDeviceErrorDomain, code, std::move(description)};
}

JXResult failure(long code, std::string description) { return JXResult::failure(deviceError(code, std::move(description))); }

double right(const Rect& r) { return r.origin.x + r.size.width; }
double bottom(const Rect& r) { return r.origin.y + r.size.height; }

// The room made for the display: the recorded shift, but never more than the other monitors
// stand from the root's edges (another client may have moved them, or written the record).
Platform::Point room(const JXStateStore& store, const std::vector<JXMonitor>& others) {
    if (others.empty()) return Platform::Point{0, 0};
    const auto values = store.numbers(JXRecords::Room);
    Platform::Point shift{values.size() >= 2 ? double(values[0]) : 0, values.size() >= 2 ? double(values[1]) : 0};
    for (const auto& m : others) {
        shift.x = std::min(shift.x, m.rootRect.origin.x);
        shift.y = std::min(shift.y, m.rootRect.origin.y);
    }
    return Platform::Point{std::max(shift.x, 0.0), std::max(shift.y, 0.0)};
}

// The monitors other than the virtual display, in root pixels as they are now.
std::vector<JXMonitor> monitorsBesideDisplay(const JXStateStore& store) {
    auto monitors = store.monitors();
    std::erase_if(monitors, [](const JXMonitor& m) { return m.name == JXDeviceDisplayMonitorName; });
    return monitors;
}

// The other monitors where the desktop put them, without the room made for the display: the
// coordinates the display is arranged in.
std::vector<JXMonitor> otherMonitors(const JXStateStore& store) {
    auto monitors = monitorsBesideDisplay(store);
    const auto shift = room(store, monitors);
    for (auto& m : monitors) {
        m.rootRect.origin.x -= shift.x;
        m.rootRect.origin.y -= shift.y;
    }
    return monitors;
}

// The first screen of the display layer: the primary monitor, else the one at (0, 0), else the
// first listed.
const JXMonitor* firstMonitor(const std::vector<JXMonitor>& monitors) {
    for (const auto& m : monitors)
        if (m.primary) return &m;
    for (const auto& m : monitors)
        if (m.rootRect.origin == Platform::Point{0, 0}) return &m;
    return monitors.empty() ? nullptr : &monitors.front();
}

// Right of the rightmost monitor, top level with the first screen.
Platform::Point defaultOrigin(const JXStateStore& store) {
    const auto monitors = otherMonitors(store);
    double rightmost = 0;
    for (const auto& m : monitors) rightmost = std::max(rightmost, right(m.rootRect));
    const JXMonitor* first = firstMonitor(monitors);
    return Platform::Point{rightmost, first ? first->rootRect.origin.y : 0};
}

JXResult invalidConfig(const JXDisplayConfig& config) {
    return failure(JXDeviceErrorInvalidConfig,
                   "The display configuration " + std::to_string(config.width()) + "x" + std::to_string(config.height()) +
                       " has a zero side");
}

// The desktop with the display at a rectangle of the arrangement's coordinates: the room it
// needs left and above, its rectangle in root pixels, and the root size that holds everything.
struct Arrangement {
    Platform::Point room;
    Rect rect;
    Size root;
};

Arrangement arrange(const JXStateStore& store, Rect rect) {
    Arrangement a;
    a.room = Platform::Point{std::max(0.0, -rect.origin.x), std::max(0.0, -rect.origin.y)};
    a.rect = Rect{Platform::Point{rect.origin.x + a.room.x, rect.origin.y + a.room.y}, rect.size};
    a.root = Size{right(a.rect), bottom(a.rect)};
    for (const auto& m : otherMonitors(store)) {
        a.root.width = std::max(a.root.width, right(m.rootRect) + a.room.x);
        a.root.height = std::max(a.root.height, bottom(m.rootRect) + a.room.y);
    }
    return a;
}

bool fits(const JXStateStore& store, Rect rect) {
    const Size root = store.rootSize();
    Size limit = store.maxRootSize();
    limit.width = std::max(limit.width, root.width);
    limit.height = std::max(limit.height, root.height);
    const Size needed = arrange(store, rect).root;
    return needed.width <= limit.width && needed.height <= limit.height;
}

// The panel behind the virtual display: twice its points, whatever its scale now, so that the
// driver can offer the HiDPI mode before it is in use.
std::vector<uint8_t> panelEDID(const JXDisplayConfig& config) {
    return JXDeviceDisplayEDID(config.width() * 2, config.height() * 2);
}

// Moves the other monitors so that they stand `to` right and down of where the desktop put them
// (they stand `from` now), and records it. When the window system refuses one, those already
// moved go back and nothing is recorded.
bool shiftOthers(JXStateStore& store, Platform::Point from, Platform::Point to) {
    if (from == to) return true;
    const auto monitors = monitorsBesideDisplay(store);
    for (size_t i = 0; i < monitors.size(); ++i) {
        const Rect& r = monitors[i].rootRect;
        if (store.moveMonitor(monitors[i].name, Platform::Point{r.origin.x - from.x + to.x, r.origin.y - from.y + to.y})) {
            continue;
        }
        while (i-- > 0) store.moveMonitor(monitors[i].name, monitors[i].rootRect.origin);
        return false;
    }
    if (to == Platform::Point{0, 0}) return store.setNumbers(JXRecords::Room, {});
    return store.setNumbers(JXRecords::Room, {static_cast<uint32_t>(to.x), static_cast<uint32_t>(to.y)});
}

// Shrinks the root toward the size it had before the display grew it, keeping every monitor.
void fitRoot(JXStateStore& store) {
    const auto restore = store.numbers(JXRecords::RootRestore);
    if (restore.size() < 2) return;
    Size target{static_cast<double>(restore[0]), static_cast<double>(restore[1])};
    for (const auto& m : store.monitors()) {
        target.width = std::max(target.width, right(m.rootRect));
        target.height = std::max(target.height, bottom(m.rootRect));
    }
    const Size root = store.rootSize();
    if (target.width > root.width || target.height > root.height || root == target) return;
    if (!store.setRootSize(target)) QVLogError("Could not shrink the desktop back to %@x%@", target.width, target.height);
}

// Puts the virtual display's monitor at rect (in the arrangement's coordinates): grows the root
// first when it must and may, makes room left and above as far as rect needs and gives back
// room it no longer needs, then shrinks the root to what is left. Changes nothing when the
// arrangement cannot fit.
JXResult place(JXStateStore& store, Rect rect, const JXDisplayConfig& config, const std::vector<uint8_t>& edid) {
    if (!fits(store, rect)) return failure(JXDeviceErrorDoesNotFit, "The display does not fit on the desktop");
    const Arrangement a = arrange(store, rect);
    const Size root = store.rootSize();
    if (a.root.width > root.width || a.root.height > root.height) {
        // Remember the size to shrink back to once, at the first growth.
        store.updateNumbers(JXRecords::RootRestore, [&](std::vector<uint32_t>& values) {
            if (values.size() < 2) values = {static_cast<uint32_t>(root.width), static_cast<uint32_t>(root.height)};
        });
        if (!store.setRootSize(Size{std::max(root.width, a.root.width), std::max(root.height, a.root.height)})) {
            return failure(JXDeviceErrorWindowSystem, "The window system did not grow the desktop");
        }
    }
    if (!shiftOthers(store, room(store, monitorsBesideDisplay(store)), a.room)) {
        return failure(JXDeviceErrorWindowSystem, "The window system did not move the other monitors");
    }
    if (!store.setMonitor(JXDeviceDisplayMonitorName, a.rect, edid, config.scale())) {
        return failure(JXDeviceErrorWindowSystem, "The window system refused the virtual display");
    }
    store.setNumbers(JXRecords::Display, {config.width(), config.height(), config.retina() ? 1u : 0u});
    fitRoot(store);
    return JXResult::success();
}

Rect rectAt(Platform::Point origin, const JXDisplayConfig& config) {
    return Rect{origin, Size{static_cast<double>(config.width()) * config.scale(),
                             static_cast<double>(config.height()) * config.scale()}};
}

// Why the driver offers no HiDPI mode for the configuration's panel; nullopt when it does.
std::optional<std::string> hiDPIRefusal(const JXStateStore& store, const JXDisplayConfig& config) {
    const uint32_t width = config.width() * 2u, height = config.height() * 2u;
    const auto bytes = store.bytes(std::string(JXRecords::AttributesPrefix) + JXDeviceDisplayMonitorName);
    if (bytes.empty()) return "no display driver published the display's attributes";
    const auto attributes = Platform::Plist::readBinary(bytes);
    const auto* dictionary = attributes ? attributes->dictionary() : nullptr;
    const Platform::Plist::Array* resolutions = nullptr;
    if (dictionary) {
        if (const auto found = dictionary->find("scale-resolutions"); found != dictionary->end()) {
            resolutions = found->second.array();
        }
    }
    if (resolutions) {
        const auto be32 = [](const Platform::Plist::Data& d, size_t at) {
            return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | uint32_t(d[at + 3]);
        };
        for (const auto& entry : *resolutions) {
            const auto* data = entry.data();
            if (data && data->size() >= 8 && be32(*data, 0) == width && be32(*data, 4) == height) return std::nullopt;
        }
    }
    return "the driver's \"scale-resolutions\" do not list " + std::to_string(width) + "x" + std::to_string(height);
}

// Waits, while the driver program runs, until it offers HiDPI for the configuration or
// kJXDriverPublishWait passes on the shared clock; false with the reason when it does not.
constexpr auto kJXDriverPublishWait = std::chrono::seconds(3);

bool waitForHiDPI(JXStateStore& store, const JXDisplayConfig& config, std::string* why) {
    auto refusal = hiDPIRefusal(store, config);
    if (!refusal) return true;
    if (store.numbers(JXRecords::DriverMarker).empty()) {
        *why = "the display driver is not loaded";
        return false;
    }
    struct Waiter : Platform::ClockListener {
        std::mutex mutex;
        std::condition_variable cv;
        bool changed = false;
        void clockDidChange() override {
            std::lock_guard lock(mutex);
            cv.notify_all();
        }
    } waiter;
    Platform::ClockListener::add(&waiter);
    const auto observer = store.addChangeObserver([&waiter] {
        std::lock_guard lock(waiter.mutex);
        waiter.changed = true;
        waiter.cv.notify_all();
    });
    const auto clock = Platform::Clock::shared();
    const auto deadline = clock->deadlineAfter(kJXDriverPublishWait);
    std::unique_lock lock(waiter.mutex);
    while (refusal) {
        waiter.changed = false;
        lock.unlock();
        refusal = hiDPIRefusal(store, config);
        lock.lock();
        if (!refusal) break;
        while (!waiter.changed && deadline && clock->now() < *deadline) clock->wait(waiter.cv, lock, deadline);
        if (!waiter.changed) break;
    }
    lock.unlock();
    store.removeChangeObserver(observer);
    Platform::ClockListener::remove(&waiter);
    if (refusal) *why = *refusal;
    return !refusal;
}

// Where the display goes, in the arrangement's coordinates: its top-left corner, or for a display
// left of (above) the first screen its right (bottom) edge, so that a new size keeps it beside
// that screen.
struct Anchor {
    Platform::Point point;
    bool right = false;
    bool bottom = false;

    Rect rectFor(const JXDisplayConfig& config) const {
        Rect rect = rectAt(point, config);
        if (right) rect.origin.x -= rect.size.width;
        if (bottom) rect.origin.y -= rect.size.height;
        return rect;
    }
};

// Places the display at the anchor with the configuration's size. HiDPI is used only when the
// driver offers it for the display's panel: the display is placed at scale 1 first, so the
// driver sees its panel, and stays there, with a line saying why, when no offer comes.
JXResult placeAt(JXStateStore& store, const Anchor& anchor, const JXDisplayConfig& config, const char* operation) {
    const auto edid = panelEDID(config);
    if (!config.retina()) return place(store, anchor.rectFor(config), config, edid);
    if (!fits(store, anchor.rectFor(config))) return failure(JXDeviceErrorDoesNotFit, "The display does not fit on the desktop");
    if (!hiDPIRefusal(store, config)) return place(store, anchor.rectFor(config), config, edid);
    const auto plain = JXDisplayConfig::displayConfigWithWidthHeightRetina(config.width(), config.height(), false);
    const JXResult placed = place(store, anchor.rectFor(plain), plain, edid);
    if (!placed.isSuccess()) return placed;
    std::string why;
    if (waitForHiDPI(store, config, &why)) return place(store, anchor.rectFor(config), config, edid);
    QVLogInfo("%@ %@: HiDPI is not offered, the display stays at scale 1: %@", operation, config.description(), why);
    return placed;
}

// The display's anchor where it stands now.
Anchor currentAnchor(const JXStateStore& store, const JXMonitor& display) {
    const auto others = otherMonitors(store);
    const auto shift = room(store, monitorsBesideDisplay(store));
    Rect rect = display.rootRect;
    rect.origin.x -= shift.x;
    rect.origin.y -= shift.y;
    Anchor anchor{rect.origin};
    if (const JXMonitor* first = firstMonitor(others)) {
        anchor.right = right(rect) <= first->rootRect.origin.x;
        anchor.bottom = bottom(rect) <= first->rootRect.origin.y;
        if (anchor.right) anchor.point.x = right(rect);
        if (anchor.bottom) anchor.point.y = bottom(rect);
    }
    return anchor;
}

// Gives back the room made for the display and shrinks the root to the size it had before the
// display grew it, keeping every monitor.
void restoreDesktop(JXStateStore& store) {
    if (!shiftOthers(store, room(store, monitorsBesideDisplay(store)), Platform::Point{0, 0})) {
        QVLogError("Could not move the monitors back to where the desktop put them");
    }
    fitRoot(store);
    store.setNumbers(JXRecords::RootRestore, {});
}

bool preparedFor(const JXStateStore& store, const JXDeviceState& device, size_t step) {
    const auto prepared = store.numbers(JXRecords::Prepared);
    return step < prepared.size() && prepared[step] == device.plugNumber;
}

void refreshScreens() { Platform::Screen::refresh(); }

}  // namespace

JXResult JXDeviceCore::validate(JXStateStore& store) {
    const auto device = JXRecords::device(store);
    if (!device.plugged) return failure(JXDeviceErrorNoDevice, "No display device is plugged in");
    if (!device.firmwareSupported) {
        return failure(JXDeviceErrorFirmwareNotSupported, "The device's firmware is not supported");
    }
    store.updateNumbers(JXRecords::Prepared, [&](std::vector<uint32_t>& values) { values = {device.plugNumber, 0}; });
    return JXResult::success();
}

JXResult JXDeviceCore::workspace(JXStateStore& store) {
    const auto device = JXRecords::device(store);
    if (!device.plugged) return failure(JXDeviceErrorNoDevice, "No display device is plugged in");
    if (!preparedFor(store, device, 0)) return failure(JXDeviceErrorNotValidated, "The device has not been validated");
    store.updateNumbers(JXRecords::Prepared, [&](std::vector<uint32_t>& values) {
        values.resize(2);
        values[1] = device.plugNumber;
    });
    return JXResult::success();
}

JXResult JXDeviceCore::enable(JXStateStore& store, const JXDisplayConfig& config) {
    const auto device = JXRecords::device(store);
    if (!device.plugged) return failure(JXDeviceErrorNoDevice, "No display device is plugged in");
    if (!preparedFor(store, device, 0)) return failure(JXDeviceErrorNotValidated, "The device has not been validated");
    if (!preparedFor(store, device, 1)) {
        return failure(JXDeviceErrorNoWorkspace, "The device's workspace has not been set up");
    }
    if (config.width() == 0 || config.height() == 0) return invalidConfig(config);
    return placeAt(store, Anchor{defaultOrigin(store)}, config, "Enable");
}

JXResult JXDeviceCore::configure(JXStateStore& store, const JXDisplayConfig& config) {
    const auto monitor = deviceMonitor(store);
    if (!monitor) return failure(JXDeviceErrorDisplayOff, "The virtual display is off");
    if (config.width() == 0 || config.height() == 0) return invalidConfig(config);
    return placeAt(store, currentAnchor(store, *monitor), config, "Configure");
}

JXResult JXDeviceCore::disable(JXStateStore& store) {
    if (deviceMonitor(store)) {
        if (!store.deleteMonitor(JXDeviceDisplayMonitorName)) {
            return failure(JXDeviceErrorWindowSystem, "The window system did not remove the virtual display");
        }
    }
    store.setNumbers(JXRecords::Display, {});
    restoreDesktop(store);
    return JXResult::success();
}

JXResult JXDeviceCore::moveTo(JXStateStore& store, Platform::Point origin) {
    const auto monitor = deviceMonitor(store);
    const auto config = JXRecords::displayConfig(store);
    if (!monitor || !config) return failure(JXDeviceErrorDisplayOff, "The virtual display is off");
    const auto others = otherMonitors(store);
    const JXMonitor* first = firstMonitor(others);
    const Platform::Point base = first ? first->rootRect.origin : Platform::Point{0, 0};
    return place(store, Rect{Platform::Point{base.x + origin.x, base.y + origin.y}, monitor->rootRect.size}, *config,
                 panelEDID(*config));
}

void JXInstallDisplayOriginHandler() {
    Platform::Display::setDisplayOriginHandler(
        Platform::Display::displayIDForMonitorName(JXDeviceDisplayMonitorName), [](Platform::Display::DisplayID, int32_t x, int32_t y) {
            const JXResult result = JXDeviceCore::shared().performAndWait(
                [x, y](JXStateStore& store) { return JXDeviceCore::moveTo(store, Platform::Point{double(x), double(y)}); });
            if (!result.isSuccess()) QVLogError("Could not move the virtual display: %@", result.description());
            return result.isSuccess();
        });
}

JXResult JXDeviceCore::mirror(JXStateStore& store, const std::vector<uint32_t>& displays, std::optional<uint32_t> primary) {
    const uint32_t own = Platform::Display::displayIDForMonitorName(JXDeviceDisplayMonitorName);
    const auto monitor = deviceMonitor(store);
    const auto config = JXRecords::displayConfig(store);
    if (std::find(displays.begin(), displays.end(), own) == displays.end() || !monitor || !config) {
        return JXResult::success();
    }
    if (primary && *primary != own) {
        for (const auto& m : otherMonitors(store)) {
            if (Platform::Display::displayIDForMonitorName(m.name) != *primary) continue;
            // Over the primary where the desktop put it: no room is needed beside the desktop.
            return place(store, m.rootRect, *config,
                         JXDeviceDisplayEDID(static_cast<int>(m.rootRect.size.width), static_cast<int>(m.rootRect.size.height)));
        }
        return failure(JXDeviceErrorWindowSystem, "No display to mirror");
    }
    const auto others = monitorsBesideDisplay(store);
    const bool mirroring =
        std::any_of(others.begin(), others.end(), [&](const JXMonitor& m) { return m.rootRect == monitor->rootRect; });
    if (!mirroring) return JXResult::success();
    return place(store, rectAt(defaultOrigin(store), *config), *config, panelEDID(*config));
}

std::optional<JXMonitor> JXDeviceCore::deviceMonitor(const JXStateStore& store) {
    for (auto& m : store.monitors())
        if (m.name == JXDeviceDisplayMonitorName) return m;
    return std::nullopt;
}

JXDeviceCore& JXDeviceCore::shared() {
    // Never destroyed: the framework thread may be working while the process exits.
    static JXDeviceCore* core = new JXDeviceCore();
    return *core;
}

JXDeviceCore::JXDeviceCore() : thread_(std::make_unique<Platform::RunLoopThread>("JXRuntime")) {}

std::shared_ptr<JXStateStore> JXDeviceCore::store() {
    {
        std::lock_guard lock(mutex_);
        if (store_) return store_;
    }
    std::shared_ptr<JXStateStore> made;
    if (const char* display = std::getenv("DISPLAY"); display && *display) made = JXX11StateStore::open(display);
    if (!made) made = std::make_shared<JXMemoryStateStore>(nullptr, Size{}, Size{});
    {
        std::lock_guard lock(mutex_);
        if (store_) return store_;
    }
    setStore(made);
    std::lock_guard lock(mutex_);
    return store_;
}

void JXDeviceCore::setStore(std::shared_ptr<JXStateStore> store) {
    std::shared_ptr<JXStateStore> old;
    JXStateStore::ObserverID oldObserver = 0;
    uint64_t generation = 0;
    const bool none = !store;
    {
        std::lock_guard lock(mutex_);
        old = std::move(store_);
        oldObserver = std::exchange(observer_, 0);
        store_ = std::move(store);
        generation = ++generation_;
    }
    if (old && oldObserver) old->removeChangeObserver(oldObserver);
    if (none) return;
    // The watch starts from what the store holds now.
    thread_->performAndWait([&] {
        std::lock_guard lock(mutex_);
        if (generation != generation_ || !store_) return;
        seenDevice_ = JXRecords::device(*store_);
        seenCritical_ = JXRecords::criticalError(*store_).count;
        seenSetupFault_ = JXRecords::setupFault(*store_).count;
    });
    std::shared_ptr<JXStateStore> current;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_) return;
        current = store_;
    }
    const auto observer = current->addChangeObserver([this, generation] { storeDidChange(generation); });
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_) {
            // Replaced meanwhile: the newer call removed nothing of ours.
            current->removeChangeObserver(observer);
            return;
        }
        observer_ = observer;
    }
    // A device output present already plugs now, one gone meanwhile unplugs.
    storeDidChange(generation);
}

void JXDeviceCore::storeDidChange(uint64_t generation) {
    thread_->runLoop().post([this, generation] { evaluate(generation); });
}

void JXDeviceCore::evaluate(uint64_t generation) {
    std::shared_ptr<JXStateStore> store;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_) return;
        store = store_;
    }
    if (!store) return;
    // A real device's comings and goings enter the record like the simulator's.
    JXRecords::followDeviceOutputs(*store);
    std::vector<JXDeviceEvent> found;
    const auto device = JXRecords::device(*store);
    const bool replugged = device.plugNumber != seenDevice_.plugNumber;
    const auto add = [&](JXDeviceEvent::Kind kind, const JXDeviceState& state) {
        JXDeviceEvent event;
        event.kind = kind;
        event.proxy = std::make_shared<JXDeviceProxy>(state.identity, state.plugNumber);
        found.push_back(std::move(event));
    };
    if (seenDevice_.plugged && (!device.plugged || replugged)) add(JXDeviceEvent::Kind::Unplug, seenDevice_);
    if (replugged || (device.plugged && !seenDevice_.plugged)) {
        add(JXDeviceEvent::Kind::Plug, device);
        // Plugged and gone again before this look: both are reported.
        if (!device.plugged) add(JXDeviceEvent::Kind::Unplug, device);
    }
    seenDevice_ = device;
    for (auto [kind, raised, seen] :
         {std::tuple{JXDeviceEvent::Kind::CriticalError, JXRecords::criticalError(*store), &seenCritical_},
          std::tuple{JXDeviceEvent::Kind::SetupError, JXRecords::setupFault(*store), &seenSetupFault_}}) {
        if (raised.count == *seen) continue;
        *seen = raised.count;
        JXDeviceEvent event;
        event.kind = kind;
        event.error = raised.error;
        found.push_back(std::move(event));
    }
    if (found.empty()) return;
    // A device that went away takes its display with it before anyone hears of it.
    const bool wentAway = std::any_of(found.begin(), found.end(),
                                      [](const JXDeviceEvent& e) { return e.kind == JXDeviceEvent::Kind::Unplug; });
    if (wentAway && deviceMonitor(*store)) disable(*store);
    refreshScreens();
    Platform::RunLoop::main().post([this, found = std::move(found)] {
        for (const auto& event : found) events_.notify(event);
    });
}

void JXDeviceCore::run(std::function<JXResult(JXStateStore&)> op, std::function<void(const JXResult&)> completion) {
    auto returned = std::make_shared<std::atomic<bool>>(false);
    auto store = this->store();
    thread_->runLoop().post([store, op = std::move(op), completion = std::move(completion), returned] {
        const JXResult result = op(*store);
        refreshScreens();
        returned->wait(false);
        if (completion) completion(result);
    });
    returned->store(true);
    returned->notify_all();
}

JXResult JXDeviceCore::performAndWait(const std::function<JXResult(JXStateStore&)>& op) {
    auto store = this->store();
    JXResult result;
    thread_->performAndWait([&] {
        result = op(*store);
        refreshScreens();
    });
    return result;
}

JXStateStore::~JXStateStore() = default;
std::vector<uint8_t> JXStateStore::bytes(std::string_view) const { return {}; }
bool JXStateStore::setBytes(std::string_view, const std::vector<uint8_t>&) { return false; }
std::vector<uint8_t> JXStateStore::monitorEDID(const std::string&) const { return {}; }
std::vector<uint32_t> JXStateStore::deviceOutputs() const { return {}; }

JXStateStore::ObserverID JXStateStore::addChangeObserver(std::function<void()> observer) {
    std::lock_guard install(observersInstallMutex_);
    ObserverID id = 0;
    bool first = false;
    {
        std::lock_guard lock(observersMutex_);
        id = nextObserverID_++;
        first = observers_.empty();
        observers_.emplace(id, std::move(observer));
    }
    if (first) setChangeHandler([this] { notifyObservers(); });
    return id;
}

void JXStateStore::removeChangeObserver(ObserverID id) {
    std::lock_guard install(observersInstallMutex_);
    bool last = false;
    {
        // Waits for a running notice, so the observer is done once this returns.
        std::lock_guard lock(observersMutex_);
        if (!observers_.erase(id)) return;
        last = observers_.empty();
    }
    if (last) setChangeHandler({});
}

void JXStateStore::notifyObservers() {
    std::lock_guard lock(observersMutex_);
    for (const auto& [id, observer] : observers_) observer();
}

std::shared_ptr<JXStateStore> JXStateStoreShared() { return JXDeviceCore::shared().store(); }

void JXSetStateStore(std::shared_ptr<JXStateStore> store) { JXDeviceCore::shared().setStore(std::move(store)); }
