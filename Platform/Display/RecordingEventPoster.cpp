#include "RecordingEventPoster.h"

#include <unistd.h>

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
    const uint32_t bit = event.button < 32 ? 1u << event.button : 0;
    switch (event.type) {
    case T::LeftMouseDown:
    case T::RightMouseDown:
    case T::OtherMouseDown: buttons_ |= bit; break;
    case T::LeftMouseUp:
    case T::RightMouseUp:
    case T::OtherMouseUp: buttons_ &= ~bit; break;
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

uint32_t RecordingEventPoster::pressedButtons() {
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
