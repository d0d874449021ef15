#include "XTestEventPoster.h"

#include "PointerEventReader.h"
#include "Screen.h"
#include "X11ErrorTrap.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XKB.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>
#include <unordered_map>

namespace Platform::Display {

XTestPostNotes& XTestPostNotes::shared() {
    // Posters and readers on detached threads may still use it while the process exits.
    static auto* notes = new XTestPostNotes;
    return *notes;
}

void XTestPostNotes::note(PointerEventKind kind, int rootX, int rootY, unsigned button, Clock::TimePoint now) {
    std::lock_guard lock(mutex_);
    if (notes_.size() >= kCapacity) notes_.pop_front();
    notes_.push_back({kind, rootX, rootY, button, now});
}

bool XTestPostNotes::take(PointerEventKind kind, int rootX, int rootY, unsigned button, Clock::TimePoint now) {
    std::lock_guard lock(mutex_);
    // Notes arrive in time order: the stale ones are at the front.
    while (!notes_.empty() && now - notes_.front().time > kLifetime) notes_.pop_front();
    const auto it = std::find_if(notes_.begin(), notes_.end(), [&](const Note& n) {
        return n.kind == kind && n.rootX == rootX && n.rootY == rootY && n.button == button && n.time <= now;
    });
    if (it == notes_.end()) return false;
    notes_.erase(it);
    return true;
}

std::size_t XTestPostNotes::size() const {
    std::lock_guard lock(mutex_);
    return notes_.size();
}

void XTestPostNotes::clear() {
    std::lock_guard lock(mutex_);
    notes_.clear();
}

namespace {

// By position on a Mac keyboard; the ISO key beside left shift (10) is the server's LSGT.
constexpr std::pair<uint16_t, std::string_view> kKeyNames[] = {
    {0, "AC01"},   {1, "AC02"},   {2, "AC03"},   {3, "AC04"},   {4, "AC06"},   {5, "AC05"},   {6, "AB01"},
    {7, "AB02"},   {8, "AB03"},   {9, "AB04"},   {10, "LSGT"},  {11, "AB05"},  {12, "AD01"},  {13, "AD02"},
    {14, "AD03"},  {15, "AD04"},  {16, "AD06"},  {17, "AD05"},  {18, "AE01"},  {19, "AE02"},  {20, "AE03"},
    {21, "AE04"},  {22, "AE06"},  {23, "AE05"},  {24, "AE12"},  {25, "AE09"},  {26, "AE07"},  {27, "AE11"},
    {28, "AE08"},  {29, "AE10"},  {30, "AD12"},  {31, "AD09"},  {32, "AD07"},  {33, "AD11"},  {34, "AD08"},
    {35, "AD10"},  {36, "RTRN"},  {37, "AC09"},  {38, "AC07"},  {39, "AC11"},  {40, "AC08"},  {41, "AC10"},
    {42, "BKSL"},  {43, "AB08"},  {44, "AB10"},  {45, "AB06"},  {46, "AB07"},  {47, "AB09"},  {48, "TAB"},
    {49, "SPCE"},  {50, "TLDE"},  {51, "BKSP"},  {53, "ESC"},   {54, "RWIN"},  {55, "LWIN"},  {56, "LFSH"},
    {57, "CAPS"},  {58, "LALT"},  {59, "LCTL"},  {60, "RTSH"},  {61, "RALT"},  {62, "RCTL"},  {64, "FK17"},
    {65, "KPDL"},  {67, "KPMU"},  {69, "KPAD"},  {71, "NMLK"},  {72, "VOL+"},  {73, "VOL-"},  {74, "MUTE"},
    {75, "KPDV"},  {76, "KPEN"},  {78, "KPSU"},  {79, "FK18"},  {80, "FK19"},  {81, "KPEQ"},  {82, "KP0"},
    {83, "KP1"},   {84, "KP2"},   {85, "KP3"},   {86, "KP4"},   {87, "KP5"},   {88, "KP6"},   {89, "KP7"},
    {90, "FK20"},  {91, "KP8"},   {92, "KP9"},   {93, "AE13"},  {94, "AB11"},  {95, "KPCO"},  {96, "FK05"},
    {97, "FK06"},  {98, "FK07"},  {99, "FK03"},  {100, "FK08"}, {101, "FK09"}, {102, "MUHE"}, {103, "FK11"},
    {104, "HKTG"}, {105, "FK13"}, {106, "FK16"}, {107, "FK14"}, {109, "FK10"}, {111, "FK12"}, {113, "FK15"},
    {114, "INS"},  {115, "HOME"}, {116, "PGUP"}, {117, "DELE"}, {118, "FK04"}, {119, "END"},  {120, "FK02"},
    {121, "PGDN"}, {122, "FK01"}, {123, "LEFT"}, {124, "RGHT"}, {125, "DOWN"}, {126, "UP"},
};

struct ModifierKey {
    uint64_t flag;
    uint16_t macKeyCode;
    unsigned xMask;  // the core modifier bit it sets under the usual keymaps
};
constexpr ModifierKey kModifierKeys[] = {
    {SyntheticEventFlagMaskAlphaShift, 57, LockMask}, {SyntheticEventFlagMaskShift, 56, ShiftMask},
    {SyntheticEventFlagMaskControl, 59, ControlMask}, {SyntheticEventFlagMaskAlternate, 58, Mod1Mask},
    {SyntheticEventFlagMaskCommand, 55, Mod4Mask},
};

unsigned xButtonForEventButton(uint32_t button) {
    switch (button) {
    case SyntheticEventButtonLeft: return 1;
    case SyntheticEventButtonRight: return 3;
    case SyntheticEventButtonCenter: return 2;
    default: return button < 64 ? button + 5 : 0;  // 3 → 8, …
    }
}

int roundedPixel(double v) {
    return static_cast<int>(std::clamp(std::lround(v), -32768L, 32767L));
}

}  // namespace

std::string_view xkbKeyNameForMacKeyCode(uint16_t macKeyCode) {
    const auto it = std::lower_bound(std::begin(kKeyNames), std::end(kKeyNames), macKeyCode,
                                     [](const auto& entry, uint16_t code) { return entry.first < code; });
    return it != std::end(kKeyNames) && it->first == macKeyCode ? it->second : std::string_view();
}

uint16_t macKeyCodeForModifierFlag(uint64_t flag) {
    for (const auto& m : kModifierKeys)
        if (m.flag == flag) return m.macKeyCode;
    return 0xFFFF;
}

struct XTestEventPoster::Impl {
    ::Display* connection = nullptr;
    X11ErrorTrap trap;
    bool hasXFixes = false;
    bool hasXInput2 = false;
    // Server keycode per Mac key code, read from the server's keymap on first use.
    std::unordered_map<uint16_t, KeyCode> keycodes;
    bool keycodesRead = false;
    // Scroll pixels not yet posted as a whole click, per axis.
    int wheelRemainder[2] = {0, 0};

    ~Impl() {
        if (connection) XCloseDisplay(connection);
    }

    bool flush() {
        if (trap.isBroken()) return false;
        XFlush(connection);
        return !trap.isBroken();
    }

    struct PointerState {
        int rootX = 0;
        int rootY = 0;
        unsigned mask = 0;
    };
    std::optional<PointerState> queryPointer() {
        if (trap.isBroken()) return std::nullopt;
        ::Window root = 0, child = 0;
        int winX = 0, winY = 0;
        PointerState state;
        if (!XQueryPointer(connection, DefaultRootWindow(connection), &root, &child, &state.rootX, &state.rootY, &winX,
                           &winY, &state.mask))
            return std::nullopt;
        return state;
    }

    // X buttons 8 and up, which the core pointer mask leaves out, from the master pointer's
    // XI2 button state: bit n for X button n + 5 (the event record's button n).
    uint32_t furtherButtons() {
        if (!hasXInput2 || trap.isBroken()) return 0;
        ::Window root = 0, child = 0;
        double rootX = 0, rootY = 0, winX = 0, winY = 0;
        XIButtonState buttons{};
        XIModifierState mods{};
        XIGroupState group{};
        int master = 0;
        if (!XIGetClientPointer(connection, 0, &master)) return 0;
        const Bool ok = XIQueryPointer(connection, master, DefaultRootWindow(connection), &root, &child, &rootX, &rootY,
                                       &winX, &winY, &buttons, &mods, &group);
        uint32_t pressed = 0;
        if (ok && buttons.mask) {
            for (int xButton = 8; xButton < std::min(buttons.mask_len * 8, 32 + 5); ++xButton)
                if (XIMaskIsSet(buttons.mask, xButton)) pressed |= 1u << (xButton - 5);
        }
        if (buttons.mask) XFree(buttons.mask);
        return pressed;
    }

    bool sync() {
        if (trap.isBroken()) return false;
        XSync(connection, False);
        return !trap.isBroken();
    }

    // The fake pointer requests with their notes, left in the output buffer for the caller's
    // flush or sync (a post's XSync sends them: one write fewer per event).
    bool queueMotion(int rootX, int rootY) {
        if (trap.isBroken()) return false;
        XTestPostNotes::shared().note(PointerEventKind::Motion, rootX, rootY, 0, Clock::shared()->now());
        // Screen -1: the screen the pointer is on, which is the only one of our servers.
        XTestFakeMotionEvent(connection, -1, rootX, rootY, CurrentTime);
        return true;
    }
    bool queueButton(unsigned button, bool press, int rootX, int rootY) {
        if (trap.isBroken()) return false;
        // A motion to where the pointer is already makes no event, so it would leave a note behind.
        const auto pointer = queryPointer();
        if ((!pointer || pointer->rootX != rootX || pointer->rootY != rootY) && !queueMotion(rootX, rootY))
            return false;
        XTestPostNotes::shared().note(press ? PointerEventKind::Press : PointerEventKind::Release, rootX, rootY,
                                      button, Clock::shared()->now());
        XTestFakeButtonEvent(connection, button, press ? True : False, CurrentTime);
        return true;
    }

    void readKeycodes() {
        keycodesRead = true;
        XkbDescPtr desc = XkbGetMap(connection, 0, XkbUseCoreKbd);
        if (!desc) return;
        if (XkbGetNames(connection, XkbKeyNamesMask | XkbKeyAliasesMask, desc) == Success && desc->names &&
            desc->names->keys) {
            std::unordered_map<std::string, KeyCode> byName;
            for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
                const char* raw = desc->names->keys[code].name;
                const std::string name(raw, strnlen(raw, XkbKeyNameLength));
                if (!name.empty() && !byName.count(name)) byName.emplace(name, static_cast<KeyCode>(code));
            }
            // Aliases (e.g. "LWIN" for "LMTA" in some keymaps) resolve to their real key.
            for (int i = 0; desc->names->key_aliases && i < desc->names->num_key_aliases; ++i) {
                const auto& alias = desc->names->key_aliases[i];
                const std::string a(alias.alias, strnlen(alias.alias, XkbKeyNameLength));
                const std::string real(alias.real, strnlen(alias.real, XkbKeyNameLength));
                const auto it = byName.find(real);
                if (it != byName.end() && !byName.count(a)) byName.emplace(a, it->second);
            }
            for (const auto& [mac, name] : kKeyNames) {
                const auto it = byName.find(std::string(name));
                if (it != byName.end()) keycodes.emplace(mac, it->second);
            }
        }
        XkbFreeKeyboard(desc, 0, True);
    }

    std::optional<KeyCode> keycodeFor(uint16_t macKeyCode) {
        if (!keycodesRead) readKeycodes();
        const auto it = keycodes.find(macKeyCode);
        if (it == keycodes.end()) return std::nullopt;
        return it->second;
    }

    bool keyIsDownOnServer(KeyCode code) {
        char keys[32] = {};
        XQueryKeymap(connection, keys);
        return (keys[code / 8] >> (code % 8)) & 1;
    }

    unsigned serverModifiers(bool locked) {
        XkbStateRec state{};
        if (XkbGetState(connection, XkbUseCoreKbd, &state) != Success) return 0;
        return locked ? state.locked_mods : state.mods;
    }

    bool postKey(uint16_t macKeyCode, bool press) {
        const auto code = keycodeFor(macKeyCode);
        if (!code) return false;
        XTestFakeKeyEvent(connection, *code, press ? True : False, CurrentTime);
        return true;
    }

    // Presses or releases the left-hand keys whose state differs from the wanted flags; caps
    // lock toggles with a press and release when its lock state differs.
    bool postFlags(uint64_t wanted) {
        if (!keycodesRead) readKeycodes();
        for (const auto& m : kModifierKeys) {
            const bool want = (wanted & m.flag) != 0;
            if (m.flag == SyntheticEventFlagMaskAlphaShift) {
                const bool locked = (serverModifiers(true) & LockMask) != 0;
                if (locked != want && postKey(m.macKeyCode, true)) postKey(m.macKeyCode, false);
                continue;
            }
            const auto code = keycodeFor(m.macKeyCode);
            if (!code) continue;
            if (keyIsDownOnServer(*code) != want) postKey(m.macKeyCode, want);
        }
        return true;
    }

    // Whole clicks for the pixels plus the carried remainder; the remainder keeps the sign.
    void postWheel(int axis, int64_t pixels, unsigned positiveButton, unsigned negativeButton) {
        const int64_t bounded = std::clamp<int64_t>(pixels, -1'000'000, 1'000'000);
        const int64_t total = bounded + wheelRemainder[axis];
        const int64_t clicks = total / kPixelsPerWheelClick;
        wheelRemainder[axis] = static_cast<int>(total - clicks * kPixelsPerWheelClick);
        if (clicks == 0) return;
        const unsigned button = clicks > 0 ? positiveButton : negativeButton;
        const auto pointer = queryPointer().value_or(PointerState{});
        const int x = pointer.rootX, y = pointer.rootY;
        // A burst of more than a screenful of clicks is cut short rather than flooding the server.
        for (int64_t i = 0; i < std::min<int64_t>(std::llabs(clicks), 100); ++i) {
            const auto now = Clock::shared()->now();
            XTestPostNotes::shared().note(PointerEventKind::Press, x, y, button, now);
            XTestPostNotes::shared().note(PointerEventKind::Release, x, y, button, now);
            XTestFakeButtonEvent(connection, button, True, CurrentTime);
            XTestFakeButtonEvent(connection, button, False, CurrentTime);
        }
    }
};

XTestEventPoster::XTestEventPoster(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

XTestEventPoster::~XTestEventPoster() = default;

std::unique_ptr<XTestEventPoster> XTestEventPoster::open(const std::string& displayName) {
    auto impl = std::make_unique<Impl>();
    impl->connection = XOpenDisplay(displayName.c_str());
    if (!impl->connection) return nullptr;
    impl->trap.install(impl->connection);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(impl->connection, &eventBase, &errorBase, &major, &minor)) return nullptr;
    int fixesEvent = 0, fixesError = 0;
    impl->hasXFixes = XFixesQueryExtension(impl->connection, &fixesEvent, &fixesError);
    int xiOpcode = 0, xiEvent = 0, xiError = 0, xiMajor = 2, xiMinor = 0;
    impl->hasXInput2 = XQueryExtension(impl->connection, "XInputExtension", &xiOpcode, &xiEvent, &xiError) &&
                       XIQueryVersion(impl->connection, &xiMajor, &xiMinor) == Success && xiMajor >= 2;
    return std::make_unique<XTestEventPoster>(std::move(impl));
}

bool XTestEventPoster::postMotion(int rootX, int rootY) {
    return impl_->queueMotion(rootX, rootY) && impl_->flush();
}

bool XTestEventPoster::postButton(unsigned button, bool press, int rootX, int rootY) {
    return impl_->queueButton(button, press, rootX, rootY) && impl_->flush();
}

bool XTestEventPoster::carries(SyntheticEventType type) const {
    switch (type) {
    case SyntheticEventType::Null:
    case SyntheticEventType::TabletProximity:
    case SyntheticEventType::Gesture: return false;
    default: return true;
    }
}

Point XTestEventPoster::rootPixelFromQuartzPoint(Point quartz) {
    const auto screens = Screen::screens();
    if (screens.empty()) return quartz;
    const double H = screens.front()->frame().size.height;
    std::shared_ptr<Screen> best;
    Point bestLocal;
    double bestDistance = INFINITY;
    for (const auto& screen : screens) {
        const Rect f = screen->frame();
        const double top = H - f.origin.y - f.size.height;
        const Point local{std::clamp(quartz.x - f.origin.x, 0.0, std::max(0.0, f.size.width)),
                          std::clamp(quartz.y - top, 0.0, std::max(0.0, f.size.height))};
        const double dx = quartz.x - f.origin.x - local.x, dy = quartz.y - top - local.y;
        const double distance = dx * dx + dy * dy;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = screen;
            bestLocal = local;
        }
    }
    // Within the screen's pixels: its far edges are one pixel short of the rectangle's end.
    const Point root = best->rootPixelFromScreenPoint(bestLocal);
    const Rect pixels = best->rootPixelRect();
    return {std::clamp(root.x, pixels.origin.x, std::max(pixels.origin.x, pixels.origin.x + pixels.size.width - 1)),
            std::clamp(root.y, pixels.origin.y, std::max(pixels.origin.y, pixels.origin.y + pixels.size.height - 1))};
}

bool XTestEventPoster::post(const SyntheticEvent& event) {
    if (impl_->trap.isBroken() || !carries(event.type)) return false;
    using T = SyntheticEventType;
    switch (event.type) {
    case T::KeyDown:
    case T::KeyUp: {
        const auto code = static_cast<uint16_t>(event.integerValueField(SyntheticEventKeyboardEventKeycode));
        if (!impl_->postKey(code, event.type == T::KeyDown)) return false;
        return impl_->sync();
    }
    case T::FlagsChanged:
        impl_->postFlags(event.flags);
        return impl_->sync();
    case T::ScrollWheel:
        impl_->postWheel(0, event.integerValueField(SyntheticEventScrollWheelEventPointDeltaAxis1), 4, 5);
        impl_->postWheel(1, event.integerValueField(SyntheticEventScrollWheelEventPointDeltaAxis2), 6, 7);
        return impl_->sync();
    default: break;
    }
    // Pointer events.
    if (event.atPointer) return false;
    const Point root = rootPixelFromQuartzPoint(event.location);
    const int x = roundedPixel(root.x), y = roundedPixel(root.y);
    bool sent = false;
    if (syntheticEventTypePressesButton(event.type) || syntheticEventTypeReleasesButton(event.type)) {
        const unsigned button = xButtonForEventButton(event.button);
        if (button == 0) return false;
        sent = impl_->queueButton(button, syntheticEventTypePressesButton(event.type), x, y);
    } else {
        sent = impl_->queueMotion(x, y);
    }
    return sent && impl_->sync();
}

std::optional<Point> XTestEventPoster::pointerLocation() {
    const auto pointer = impl_->queryPointer();
    if (!pointer) return std::nullopt;
    return PointerEventReader::quartzPointFromRootPixel({double(pointer->rootX), double(pointer->rootY)});
}

uint32_t XTestEventPoster::pressedButtons() {
    const auto pointer = impl_->queryPointer();
    if (!pointer) return 0;
    const unsigned mask = pointer->mask;
    uint32_t buttons = 0;
    if (mask & Button1Mask) buttons |= 1u << SyntheticEventButtonLeft;
    if (mask & Button3Mask) buttons |= 1u << SyntheticEventButtonRight;
    if (mask & Button2Mask) buttons |= 1u << SyntheticEventButtonCenter;
    return buttons | impl_->furtherButtons();
}

bool XTestEventPoster::isKeyDown(uint16_t macKeyCode) {
    if (impl_->trap.isBroken()) return false;
    const auto code = impl_->keycodeFor(macKeyCode);
    return code && impl_->keyIsDownOnServer(*code);
}

uint64_t XTestEventPoster::modifierFlags() {
    if (impl_->trap.isBroken()) return 0;
    const unsigned mods = impl_->serverModifiers(false);
    uint64_t flags = 0;
    for (const auto& m : kModifierKeys)
        if (mods & m.xMask) flags |= m.flag;
    return flags;
}

void XTestEventPoster::hideCursor() {
    if (impl_->trap.isBroken() || !impl_->hasXFixes) return;
    XFixesHideCursor(impl_->connection, DefaultRootWindow(impl_->connection));
    impl_->sync();
}

void XTestEventPoster::showCursor() {
    if (impl_->trap.isBroken() || !impl_->hasXFixes) return;
    XFixesShowCursor(impl_->connection, DefaultRootWindow(impl_->connection));
    impl_->sync();
}

Size XTestEventPoster::rootSize() const {
    if (impl_->trap.isBroken()) return {};
    const int screen = DefaultScreen(impl_->connection);
    return {double(DisplayWidth(impl_->connection, screen)), double(DisplayHeight(impl_->connection, screen))};
}

void XTestEventPoster::pause(std::chrono::microseconds duration) {
    std::this_thread::sleep_for(duration);
}

}  // namespace Platform::Display
