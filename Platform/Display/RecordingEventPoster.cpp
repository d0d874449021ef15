#include "RecordingEventPoster.h"

#include <unistd.h>

#include <algorithm>

namespace Platform::Display {

std::string RecordingEventPoster::Entry::description() const {
    switch (kind) {
    case Kind::Post: return "post " + event.description();
    case Kind::Pause: return "pause " + std::to_string(pause.count()) + "us";
    case Kind::HideCursor: return "hide cursor";
    case Kind::ShowCursor: return "show cursor";
    }
    return {};
}

bool RecordingEventPoster::carries(SyntheticEventType type) const {
    return forwardTo_ ? forwardTo_->carries(type) : type != SyntheticEventType::Null;
}

bool RecordingEventPoster::post(const SyntheticEvent& given) {
    SyntheticEvent event = given;
    event.setIntegerValueField(SyntheticEventSourceUnixProcessID, getpid());
    entries_.push_back({Entry::Kind::Post, event, {}, Clock::shared()->now()});
    using T = SyntheticEventType;
    if (syntheticEventTypePressesButton(event.type) || syntheticEventTypeReleasesButton(event.type))
        changeButton(event.button, syntheticEventTypePressesButton(event.type));
    switch (event.type) {
    case T::KeyDown: {
        const auto code = static_cast<uint16_t>(event.integerValueField(SyntheticEventKeyboardEventKeycode));
        if (!swallowed_.count(code)) keysDown_.insert(code);
        break;
    }
    case T::KeyUp: keysDown_.erase(static_cast<uint16_t>(event.integerValueField(SyntheticEventKeyboardEventKeycode))); break;
    case T::FlagsChanged: flags_ = event.flags & SyntheticEventModifierFlagsMask; break;
    default: break;
    }
    if (!event.atPointer && event.type != T::FlagsChanged && event.type != T::KeyDown && event.type != T::KeyUp)
        location_ = event.location;
    return forwardTo_ ? forwardTo_->post(event) : true;
}

std::optional<Point> RecordingEventPoster::pointerLocation() {
    return forwardTo_ ? forwardTo_->pointerLocation() : location_;
}

void RecordingEventPoster::changeButton(uint32_t button, bool down) {
    if (button >= 32) return;
    const uint32_t bit = 1u << button;
    const auto delay = buttonDelays_.find(button);
    auto due = Clock::shared()->now() + (delay == buttonDelays_.end() ? std::chrono::microseconds(0) : delay->second);
    // A change never overtakes an earlier one of the same button.
    for (const auto& pending : pendingButtons_)
        if (pending.bit == bit) due = std::max(due, pending.due);
    pendingButtons_.push_back({due, bit, down});
}

void RecordingEventPoster::delayButton(uint32_t button, std::chrono::microseconds delay) {
    if (delay.count() > 0)
        buttonDelays_[button] = delay;
    else
        buttonDelays_.erase(button);
}

uint32_t RecordingEventPoster::pressedButtons() {
    // Changes show in the order they were posted, each once it is due.
    const auto now = Clock::shared()->now();
    for (auto change = pendingButtons_.begin(); change != pendingButtons_.end();) {
        if (change->due > now) {
            ++change;
            continue;
        }
        buttons_ = change->down ? buttons_ | change->bit : buttons_ & ~change->bit;
        change = pendingButtons_.erase(change);
    }
    return buttons_;
}

bool RecordingEventPoster::isKeyDown(uint16_t macKeyCode) {
    return keysDown_.count(macKeyCode) > 0;
}

uint64_t RecordingEventPoster::modifierFlags() {
    return flags_ | hardwareFlags_;
}

void RecordingEventPoster::hideCursor() {
    ++hideCount_;
    entries_.push_back({Entry::Kind::HideCursor, {}, {}, Clock::shared()->now()});
    if (forwardTo_) forwardTo_->hideCursor();
}

void RecordingEventPoster::showCursor() {
    --hideCount_;
    entries_.push_back({Entry::Kind::ShowCursor, {}, {}, Clock::shared()->now()});
    if (forwardTo_) forwardTo_->showCursor();
}

void RecordingEventPoster::pause(std::chrono::microseconds duration) {
    entries_.push_back({Entry::Kind::Pause, {}, duration, Clock::shared()->now()});
    if (forwardTo_) {
        forwardTo_->pause(duration);
    } else if (auto* virtualClock = dynamic_cast<VirtualClock*>(Clock::shared().get())) {
        virtualClock->advance(duration);
    }
}

std::vector<SyntheticEvent> RecordingEventPoster::events() const {
    std::vector<SyntheticEvent> out;
    for (const auto& e : entries_)
        if (e.kind == Entry::Kind::Post) out.push_back(e.event);
    return out;
}

std::vector<std::string> RecordingEventPoster::lines() const {
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.description());
    return out;
}

}  // namespace Platform::Display
