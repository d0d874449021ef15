#pragma once
// Posting pointer events through the X server's XTEST extension, and the notes that let this
// process recognise its own postings when it reads them back (XTest events carry no poster).
//
// Before each posting the poster keeps a note (kind, root position, button, time) in the
// process-wide XTestPostNotes; PointerEventReader takes the first matching note for each event
// it reads from the XTest device. Notes older than a second are ignored and the list is bounded,
// so a note that is never read back cannot mark a later event of another client for long.
#include <Platform/Base/Clock.h>
#include <Platform/Base/Geometry.h>
#include <Platform/Display/EventPoster.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace Platform::Display {

enum class PointerEventKind { Motion, Press, Release };

// Thread-safe: posters and readers run on different threads.
class XTestPostNotes {
public:
    static constexpr std::size_t kCapacity = 64;
    static constexpr std::chrono::seconds kLifetime{1};

    static XTestPostNotes& shared();

    // Keeps a note; the oldest goes when the list is full. Root positions are whole pixels;
    // button is the X button number (0 for motion).
    void note(PointerEventKind kind, int rootX, int rootY, unsigned button, Clock::TimePoint now);
    // Whether a note not older than kLifetime matches; the matching note is used up.
    bool take(PointerEventKind kind, int rootX, int rootY, unsigned button, Clock::TimePoint now);
    std::size_t size() const;
    void clear();

private:
    struct Note {
        PointerEventKind kind;
        int rootX;
        int rootY;
        unsigned button;
        Clock::TimePoint time;
    };
    mutable std::mutex mutex_;
    std::deque<Note> notes_;
};

// The XKB key name ("AC01", "RTRN", …) of the key at a Mac virtual key code's position; empty
// for codes without one.
std::string_view xkbKeyNameForMacKeyCode(uint16_t macKeyCode);
// The left-hand key of a modifier flag (0x20000 → 56, …); 0xFFFF for anything else.
uint16_t macKeyCodeForModifierFlag(uint64_t flag);

// Posting through XTest: pointer motion and buttons (0 left, 1 right, 2 middle → X 1, 3, 2),
// keys by position (Mac key code → XKB key name → the server's keycode), modifier changes as
// presses and releases of the left-hand keys, for only what differs from the server's state (so a
// re-post never repeats a key), pixel scrolls as wheel clicks (X buttons 4/5 vertical, 6/7
// horizontal, one per 50 pixels, the remainder carried per axis), cursor hiding through XFixes.
// XTest cannot carry click state, tablet proximity, pressure, tilt, scroll phases or gestures:
// carries() says no to TabletProximity and Gesture, and those fields of other events are dropped.
// Each post ends with XSync, so state read right after it is the server's after the event.
// Owns its own X connection; one thread at a time.
class XTestEventPoster final : public EventPoster {
public:
    static constexpr int kPixelsPerWheelClick = 50;

    // Null when the server cannot be reached or lacks XTEST.
    static std::unique_ptr<XTestEventPoster> open(const std::string& displayName);
    ~XTestEventPoster();
    XTestEventPoster(const XTestEventPoster&) = delete;
    XTestEventPoster& operator=(const XTestEventPoster&) = delete;

    // Moves the pointer to the root pixel; false when the request could not be sent.
    bool postMotion(int rootX, int rootY);
    // Moves the pointer to the root pixel unless it is there already, then presses or releases
    // the X button (1 left, 2 middle, 3 right, 8 and up further buttons).
    bool postButton(unsigned button, bool press, int rootX, int rootY);

    bool carries(SyntheticEventType type) const override;
    bool post(const SyntheticEvent& event) override;
    std::optional<Point> pointerLocation() override;
    uint32_t pressedButtons() override;
    bool isKeyDown(uint16_t macKeyCode) override;
    uint64_t modifierFlags() override;
    void hideCursor() override;
    void showCursor() override;
    void pause(std::chrono::microseconds duration) override;

    // The root window's size in pixels.
    Size rootSize() const;

    // The root pixel of a global Quartz point, the point first moved to the nearest point of a
    // screen (unchanged without screens).
    static Point rootPixelFromQuartzPoint(Point quartz);

    struct Impl;
    explicit XTestEventPoster(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace Platform::Display
