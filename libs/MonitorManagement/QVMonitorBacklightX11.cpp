#include "QVMonitorBacklight.h"
#include "QVLinuxBacklight.h"

#include <Platform/Display/Display.h>
#include <Platform/Display/X11ErrorTrap.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <mutex>

namespace {

class X11Backlight final : public QVMonitorBacklight {
public:
    explicit X11Backlight(::Display* display) : display_(display) { trap_.install(display_); }
    ~X11Backlight() override {
        if (!trap_.isBroken()) XCloseDisplay(display_);
    }

    std::optional<std::vector<QVBacklightMonitor>> monitors(size_t limit) override {
        std::lock_guard lock(mutex_);
        int count = 0;
        XRRMonitorInfo* info = XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count);
        if (!info) return std::nullopt;
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, DefaultRootWindow(display_));
        std::vector<QVBacklightMonitor> list;
        for (int i = 0; i < count && list.size() < limit; ++i) {
            QVBacklightMonitor m;
            char* name = XGetAtomName(display_, info[i].name);
            m.displayID = Platform::Display::displayIDForMonitorName(name ? name : "");
            if (name) XFree(name);
            if (info[i].noutput > 0) {
                m.output = uint32_t(info[i].outputs[0]);
                m.edid = bytesProperty(info[i].outputs[0], "EDID");
                if (XRROutputInfo* output = resources ? XRRGetOutputInfo(display_, resources, info[i].outputs[0]) : nullptr) {
                    if (output->name && output->nameLen > 0) m.outputName.assign(output->name, size_t(output->nameLen));
                    XRRFreeOutputInfo(output);
                }
            }
            list.push_back(std::move(m));
        }
        XRRFreeMonitors(info);
        if (resources) XRRFreeScreenResources(resources);
        return list;
    }

    std::optional<double> brightness(uint32_t output, std::string* reason) override {
        std::lock_guard lock(mutex_);
        const auto range = backlightRange(output);
        if (!range) return fail(reason, "no backlight");
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XRRGetOutputProperty(display_, output, atom("Backlight"), 0, 1, False, False, AnyPropertyType, &type, &format,
                                 &items, &after, &data) != Success ||
            !data || format != 32 || items != 1 || type != XA_INTEGER) {
            if (data) XFree(data);
            return fail(reason, "unreadable backlight");
        }
        const long raw = *reinterpret_cast<long*>(data);
        XFree(data);
        return (double(raw) - range->first) / double(range->second - range->first);
    }

    bool setBrightness(uint32_t output, double value, std::string* reason) override {
        std::lock_guard lock(mutex_);
        const auto range = backlightRange(output);
        if (!range) {
            if (reason) *reason = "no backlight";
            return false;
        }
        long raw = range->first + std::lround(value * double(range->second - range->first));
        const uint64_t errors = trap_.errorCount();
        XRRChangeOutputProperty(display_, output, atom("Backlight"), XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(&raw), 1);
        XSync(display_, False);
        if (trap_.errorCount() != errors) {
            if (reason) *reason = "the server refused the value";
            return false;
        }
        return true;
    }

private:
    static std::optional<double> fail(std::string* reason, const char* text) {
        if (reason) *reason = text;
        return std::nullopt;
    }
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }

    // The declared range, min below max; none without one.
    std::optional<std::pair<long, long>> backlightRange(uint32_t output) {
        if (output == 0) return std::nullopt;
        XRRPropertyInfo* info = XRRQueryOutputProperty(display_, output, atom("Backlight"));
        if (!info) return std::nullopt;
        std::optional<std::pair<long, long>> range;
        if (info->range && info->num_values == 2 && info->values[0] < info->values[1])
            range = std::pair{info->values[0], info->values[1]};
        XFree(info);
        return range;
    }

    std::vector<uint8_t> bytesProperty(RROutput output, const char* name) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<uint8_t> bytes;
        // At most 256 blocks of 128 bytes (in 32-bit units).
        if (XRRGetOutputProperty(display_, output, atom(name), 0, 256 * 128 / 4, False, False, AnyPropertyType, &type, &format,
                                 &items, &after, &data) == Success &&
            data && format == 8)
            bytes.assign(data, data + items);
        if (data) XFree(data);
        return bytes;
    }

    std::mutex mutex_;
    ::Display* display_;
    Platform::Display::X11ErrorTrap trap_;
};

std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<QVMonitorBacklight>& sharedBacklight() {
    static auto* shared = new std::shared_ptr<QVMonitorBacklight>();
    return *shared;
}

}  // namespace

std::shared_ptr<QVMonitorBacklight> QVMonitorBacklight::x11Backlight(const std::string& displayName) {
    ::Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) return nullptr;
    int event = 0, error = 0;
    if (!XRRQueryExtension(display, &event, &error)) {
        XCloseDisplay(display);
        return nullptr;
    }
    return std::make_shared<X11Backlight>(display);
}

std::shared_ptr<QVMonitorBacklight> QVMonitorBacklight::shared() {
    std::lock_guard lock(sharedMutex());
    if (!sharedBacklight()) {
        if (auto randr = x11Backlight())
            sharedBacklight() = QVLinuxBacklight::make(std::move(randr), "/sys/class/backlight",
                                                       QVLogindBrightness::systemBus(), QVDDCDisplays::ddcutil());
    }
    return sharedBacklight();
}

void QVMonitorBacklight::setShared(std::shared_ptr<QVMonitorBacklight> backlight) {
    std::lock_guard lock(sharedMutex());
    sharedBacklight() = std::move(backlight);
}
