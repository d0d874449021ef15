#include "CompositeEventPoster.h"

#include <thread>

namespace Platform::Display {

CompositeEventPoster::CompositeEventPoster(std::vector<std::shared_ptr<EventPoster>> posters) {
    for (auto& poster : posters)
        if (poster) posters_.push_back(std::move(poster));
}

const std::vector<SyntheticEventType>& CompositeEventPoster::replayedTypes() {
    using T = SyntheticEventType;
    static const std::vector<T> types = {
        T::LeftMouseDown,  T::LeftMouseUp,     T::RightMouseDown,    T::RightMouseUp, T::MouseMoved,
        T::LeftMouseDragged, T::RightMouseDragged, T::OtherMouseDown, T::OtherMouseUp, T::OtherMouseDragged,
        T::KeyDown,        T::KeyUp,           T::FlagsChanged,      T::ScrollWheel,  T::TabletProximity,
        T::Gesture,
    };
    return types;
}

std::vector<SyntheticEventType> CompositeEventPoster::uncarriedTypes() const {
    std::vector<SyntheticEventType> missing;
    for (const auto type : replayedTypes())
        if (!carries(type)) missing.push_back(type);
    return missing;
}

EventPoster* CompositeEventPoster::carrier(SyntheticEventType type) const {
    for (const auto& poster : posters_)
        if (poster->carries(type)) return poster.get();
    return nullptr;
}

bool CompositeEventPoster::carries(SyntheticEventType type) const {
    return carrier(type) != nullptr;
}

bool CompositeEventPoster::carriesEvent(const SyntheticEvent& event) const {
    for (const auto& poster : posters_)
        if (poster->carriesEvent(event)) return true;
    return false;
}

bool CompositeEventPoster::post(const SyntheticEvent& event) {
    for (const auto& poster : posters_)
        if (poster->carriesEvent(event)) return poster->post(event);
    return false;
}

std::optional<Point> CompositeEventPoster::pointerLocation() {
    auto* poster = carrier(SyntheticEventType::MouseMoved);
    return poster ? poster->pointerLocation() : std::nullopt;
}

uint32_t CompositeEventPoster::pressedButtons() {
    auto* poster = carrier(SyntheticEventType::MouseMoved);
    return poster ? poster->pressedButtons() : 0;
}

bool CompositeEventPoster::isKeyDown(uint16_t macKeyCode) {
    auto* poster = carrier(SyntheticEventType::KeyDown);
    return poster && poster->isKeyDown(macKeyCode);
}

uint64_t CompositeEventPoster::modifierFlags() {
    auto* poster = carrier(SyntheticEventType::FlagsChanged);
    return poster ? poster->modifierFlags() : 0;
}

void CompositeEventPoster::hideCursor() {
    if (auto* poster = carrier(SyntheticEventType::MouseMoved)) poster->hideCursor();
}

void CompositeEventPoster::showCursor() {
    if (auto* poster = carrier(SyntheticEventType::MouseMoved)) poster->showCursor();
}

void CompositeEventPoster::pause(std::chrono::microseconds duration) {
    if (auto* poster = carrier(SyntheticEventType::MouseMoved))
        poster->pause(duration);
    else
        std::this_thread::sleep_for(duration);
}

}  // namespace Platform::Display
