#include "PointerEventReader.h"

#include "Screen.h"
#include "XInputConnection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <tuple>

namespace Platform::Display {

namespace {

// The server's XTest pointer is a slave device of this name ("Virtual core XTEST pointer").
constexpr std::string_view kXTestPointerSuffix = "XTEST pointer";

// X buttons 4 to 7 are the scroll wheel, not pointer buttons.
std::optional<uint32_t> eventButtonFromXButton(unsigned xButton) {
    switch (xButton) {
    case 1:
        return SyntheticEventButtonLeft;
    case 2:
        return SyntheticEventButtonCenter;
    case 3:
        return SyntheticEventButtonRight;
    default:
        if (xButton >= 8 && xButton < 32) return xButton - 5;
        return std::nullopt;
    }
}

// The held button a drag belongs to: left, then right, then the lowest other.
std::optional<unsigned> dragButton(uint32_t held) {
    if (held & (1u << 1)) return 1;
    if (held & (1u << 3)) return 3;
    for (unsigned b = 2; b < 32; ++b) {
        if (b >= 4 && b <= 7) continue;
        if (held & (1u << b)) return b;
    }
    return std::nullopt;
}

bool rectContains(const Rect& r, Point p) {
    return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y && p.y < r.origin.y + r.size.height;
}

uint32_t maskBits(const unsigned char* mask, int length) {
    uint32_t bits = 0;
    for (int b = 0; b < 32 && b < length * 8; ++b) {
        if (XIMaskIsSet(mask, b)) bits |= 1u << b;
    }
    return bits;
}

}  // namespace

PointerEventSource PointerEventReader::sourceForDeviceName(std::string_view name) {
    if (name.substr(0, SyntheticEventOwnDeviceNamePrefix.size()) == SyntheticEventOwnDeviceNamePrefix)
        return PointerEventSource::OwnDevice;
    if (name.size() >= kXTestPointerSuffix.size() &&
        name.substr(name.size() - kXTestPointerSuffix.size()) == kXTestPointerSuffix)
        return PointerEventSource::XTest;
    return PointerEventSource::Other;
}

Point PointerEventReader::quartzPointFromRootPixel(Point rootPixel) {
    const auto screens = Screen::screens();
    if (screens.empty()) return rootPixel;
    const double H = screens.front()->frame().size.height;
    for (const auto& screen : screens) {
        if (!rectContains(screen->rootPixelRect(), rootPixel)) continue;
        const Rect f = screen->frame();
        const Point local = screen->screenPointFromRootPixel(rootPixel);
        return {f.origin.x + local.x, H - f.origin.y - f.size.height + local.y};
    }
    const Point origin = screens.front()->rootPixelRect().origin;
    return {rootPixel.x - origin.x, rootPixel.y - origin.y};
}

std::optional<SyntheticEvent> PointerEventReader::syntheticEventFromSample(const PointerSample& sample,
                                                                          Clock::TimePoint now) {
    SyntheticEvent event;
    switch (sample.kind) {
    case PointerEventKind::Motion:
        if (const auto held = dragButton(sample.heldButtons)) {
            event.button = *eventButtonFromXButton(*held);
            event.type = event.button == SyntheticEventButtonLeft    ? SyntheticEventType::LeftMouseDragged
                         : event.button == SyntheticEventButtonRight ? SyntheticEventType::RightMouseDragged
                                                                     : SyntheticEventType::OtherMouseDragged;
        } else {
            event.type = SyntheticEventType::MouseMoved;
        }
        break;
    case PointerEventKind::Press:
    case PointerEventKind::Release: {
        if (sample.button >= 4 && sample.button <= 7) {
            // A wheel click is its press; the release only uses up the poster's note.
            if (sample.kind == PointerEventKind::Release) {
                if (sample.source == PointerEventSource::XTest)
                    XTestPostNotes::shared().take(sample.kind, sample.rootX, sample.rootY, sample.button, now);
                return std::nullopt;
            }
            event.type = SyntheticEventType::ScrollWheel;
            const int64_t delta = sample.button % 2 == 0 ? 1 : -1;  // 4 up, 5 down, 6 left, 7 right
            event.setIntegerValueField(sample.button <= 5 ? SyntheticEventScrollWheelEventDeltaAxis1
                                                          : SyntheticEventScrollWheelEventDeltaAxis2,
                                       delta);
            break;
        }
        const auto button = eventButtonFromXButton(sample.button);
        if (!button) return std::nullopt;
        const bool press = sample.kind == PointerEventKind::Press;
        event.button = *button;
        if (*button == SyntheticEventButtonLeft)
            event.type = press ? SyntheticEventType::LeftMouseDown : SyntheticEventType::LeftMouseUp;
        else if (*button == SyntheticEventButtonRight)
            event.type = press ? SyntheticEventType::RightMouseDown : SyntheticEventType::RightMouseUp;
        else
            event.type = press ? SyntheticEventType::OtherMouseDown : SyntheticEventType::OtherMouseUp;
        break;
    }
    }
    event.location = quartzPointFromRootPixel({static_cast<double>(sample.rootX), static_cast<double>(sample.rootY)});
    bool own = false;
    switch (sample.source) {
    case PointerEventSource::OwnDevice:
        own = true;
        break;
    case PointerEventSource::XTest: {
        const unsigned button = sample.kind == PointerEventKind::Motion ? 0 : sample.button;
        own = XTestPostNotes::shared().take(sample.kind, sample.rootX, sample.rootY, button, now);
        break;
    }
    case PointerEventSource::Other:
        break;
    }
    event.setIntegerValueField(SyntheticEventSourceUnixProcessID, own ? static_cast<int64_t>(getpid()) : 0);
    return event;
}

struct PointerEventReader::Impl : XInputConnection {
    Selection selection = Selection::Raw;
    uint32_t heldButtons = 0;                // raw events carry no button state
    std::optional<std::pair<int, int>> lastMotion;  // root pixel of the last raw motion read

    PointerEventSource sourceOf(int deviceID) { return sourceForDeviceName(deviceName(deviceID)); }

    // Where the pointer is now, for raw events that do not say.
    std::pair<int, int> pointerPosition(int masterID) {
        ::Window root = 0, child = 0;
        double rootX = 0, rootY = 0, winX = 0, winY = 0;
        XIButtonState buttons{};
        XIModifierState mods{};
        XIGroupState group{};
        const Bool ok = XIQueryPointer(connection, masterID, DefaultRootWindow(connection), &root, &child, &rootX, &rootY,
                                       &winX, &winY, &buttons, &mods, &group);
        if (buttons.mask) XFree(buttons.mask);
        if (!ok) return {0, 0};
        return {static_cast<int>(std::lround(rootX)), static_cast<int>(std::lround(rootY))};
    }

    // Kind, source and button of a raw or ordinary event.
    PointerSample sample(int type, int sourceID, int detail) {
        PointerSample s;
        s.kind = type == XI_RawMotion || type == XI_Motion                 ? PointerEventKind::Motion
                 : type == XI_RawButtonPress || type == XI_ButtonPress ? PointerEventKind::Press
                                                                       : PointerEventKind::Release;
        s.source = sourceOf(sourceID);
        s.button = s.kind == PointerEventKind::Motion ? 0 : static_cast<unsigned>(detail);
        return s;
    }

    std::optional<PointerSample> sampleFromRaw(int type, const XIRawEvent* e) {
        PointerSample s = sample(type, e->sourceid, e->detail);
        s.heldButtons = heldButtons;
        if (s.kind == PointerEventKind::Press && s.button < 32) heldButtons |= 1u << s.button;
        if (s.kind == PointerEventKind::Release && s.button < 32) heldButtons &= ~(1u << s.button);
        // The XTest device's motion valuators are absolute root pixels; other devices may be
        // relative, so their position is the pointer's once the event is read.
        const bool hasXY = e->valuators.mask_len > 0 && XIMaskIsSet(e->valuators.mask, 0) && XIMaskIsSet(e->valuators.mask, 1);
        // A button goes where the last motion left the pointer.
        if (s.kind == PointerEventKind::Motion && s.source == PointerEventSource::XTest && hasXY) {
            s.rootX = static_cast<int>(std::lround(e->valuators.values[0]));
            s.rootY = static_cast<int>(std::lround(e->valuators.values[1]));
        } else if (s.kind != PointerEventKind::Motion && lastMotion) {
            std::tie(s.rootX, s.rootY) = *lastMotion;
        } else {
            std::tie(s.rootX, s.rootY) = pointerPosition(e->deviceid);
        }
        if (s.kind == PointerEventKind::Motion) lastMotion = std::pair{s.rootX, s.rootY};
        return s;
    }

    std::optional<PointerSample> sampleFromDevice(int type, const XIDeviceEvent* e) {
        PointerSample s = sample(type, e->sourceid, e->detail);
        s.heldButtons = maskBits(e->buttons.mask, e->buttons.mask_len);
        s.rootX = static_cast<int>(std::lround(e->root_x));
        s.rootY = static_cast<int>(std::lround(e->root_y));
        return s;
    }
};

PointerEventReader::PointerEventReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PointerEventReader::~PointerEventReader() = default;

std::unique_ptr<PointerEventReader> PointerEventReader::open(const std::string& displayName, Selection selection) {
    auto impl = std::make_unique<Impl>();
    impl->selection = selection;
    if (!impl->open(displayName)) return nullptr;
    unsigned char masterMask[XIMaskLen(XI_LASTEVENT)] = {};
    if (selection == Selection::Raw) {
        XISetMask(masterMask, XI_RawMotion);
        XISetMask(masterMask, XI_RawButtonPress);
        XISetMask(masterMask, XI_RawButtonRelease);
    } else {
        XISetMask(masterMask, XI_Motion);
        XISetMask(masterMask, XI_ButtonPress);
        XISetMask(masterMask, XI_ButtonRelease);
    }
    if (!impl->selectOnRoot(masterMask, sizeof masterMask)) return nullptr;
    return std::make_unique<PointerEventReader>(std::move(impl));
}

int PointerEventReader::fileDescriptor() const {
    return ConnectionNumber(impl_->connection);
}

std::vector<SyntheticEvent> PointerEventReader::readEvents() {
    std::vector<SyntheticEvent> events;
    ::Display* dpy = impl_->connection;
    while (!impl_->trap.isBroken() && XPending(dpy) > 0) {
        XEvent xev;
        XNextEvent(dpy, &xev);
        XGenericEventCookie* cookie = &xev.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != impl_->opcode || !XGetEventData(dpy, cookie)) continue;
        std::optional<PointerSample> sample;
        switch (cookie->evtype) {
        case XI_HierarchyChanged:
            impl_->forgetDeviceNames();
            break;
        case XI_RawMotion:
        case XI_RawButtonPress:
        case XI_RawButtonRelease:
            sample = impl_->sampleFromRaw(cookie->evtype, static_cast<const XIRawEvent*>(cookie->data));
            break;
        case XI_Motion:
        case XI_ButtonPress:
        case XI_ButtonRelease:
            sample = impl_->sampleFromDevice(cookie->evtype, static_cast<const XIDeviceEvent*>(cookie->data));
            break;
        default:
            break;
        }
        XFreeEventData(dpy, cookie);
        if (!sample) continue;
        if (auto event = syntheticEventFromSample(*sample, Clock::shared()->now())) events.push_back(std::move(*event));
    }
    return events;
}

std::vector<SyntheticEvent> PointerEventReader::readEvents(std::size_t count, std::chrono::milliseconds limit) {
    return impl_->readAtLeast<SyntheticEvent>(count, limit, [this] { return readEvents(); });
}

}  // namespace Platform::Display
