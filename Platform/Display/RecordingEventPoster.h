#pragma once
// A poster for tests: keeps every call in order (posts with all their fields, pauses, cursor
// hides and shows) with the shared clock's time, and answers the input state from what was
// posted. Knobs make the state lag as a real system can: a swallowed key never reads as down, a
// "hardware" modifier reads as held whatever was posted, a delayed button shows each change only
// some time after it was posted. Optionally forwards each call to another
// poster (which then also answers the carried types). Main thread only.
#include <Platform/Base/Clock.h>
#include <Platform/Display/EventPoster.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Platform::Display {

class RecordingEventPoster final : public EventPoster {
public:
    struct Entry {
        enum class Kind { Post, Pause, HideCursor, ShowCursor } kind = Kind::Post;
        SyntheticEvent event;                // Post
        std::chrono::microseconds pause{0};  // Pause
        Clock::TimePoint time{};
        // "post <event description>", "pause <µs>us", "hide cursor", "show cursor".
        std::string description() const;
    };

    explicit RecordingEventPoster(EventPoster* forwardTo = nullptr) : forwardTo_(forwardTo) {}

    bool carries(SyntheticEventType type) const override;
    bool post(const SyntheticEvent& event) override;
    std::optional<Point> pointerLocation() override;
    uint32_t pressedButtons() override;
    bool isKeyDown(uint16_t macKeyCode) override;
    uint64_t modifierFlags() override;
    void hideCursor() override;
    void showCursor() override;
    // Recorded; advances a virtual shared clock by the duration instead of sleeping.
    void pause(std::chrono::microseconds duration) override;

    const std::vector<Entry>& entries() const { return entries_; }
    // Only the posted events, in order.
    std::vector<SyntheticEvent> events() const;
    // Entry descriptions, one per entry.
    std::vector<std::string> lines() const;
    void clear() { entries_.clear(); }

    // Knobs.
    void swallowKey(uint16_t macKeyCode) { swallowed_.insert(macKeyCode); }
    void setHardwareModifierFlags(uint64_t flags) { hardwareFlags_ = flags; }
    // Each later down or up of the button shows in pressedButtons() only once the shared clock
    // has passed its posting by `delay`; zero shows changes at once again.
    void delayButton(uint32_t button, std::chrono::microseconds delay);
    int cursorHideCount() const { return hideCount_; }

private:
    struct ButtonChange {
        Clock::TimePoint due;
        uint32_t bit;
        bool down;
    };
    void changeButton(uint32_t button, bool down);

    EventPoster* forwardTo_;
    std::vector<Entry> entries_;
    std::set<uint16_t> swallowed_;
    std::set<uint16_t> keysDown_;
    uint32_t buttons_ = 0;
    std::map<uint32_t, std::chrono::microseconds> buttonDelays_;
    std::deque<ButtonChange> pendingButtons_;
    uint64_t flags_ = 0;
    uint64_t hardwareFlags_ = 0;
    int hideCount_ = 0;
    std::optional<Point> location_;
};

}  // namespace Platform::Display
