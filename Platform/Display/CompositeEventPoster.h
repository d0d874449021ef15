#pragma once
// Gives each event to the first of its posters that carries it (a device poster before
// XTest, say); state reads, the cursor and pauses go to the first poster that carries pointer
// motion, or for key state key events. One thread at a time.
#include <Platform/Display/EventPoster.h>

#include <memory>
#include <vector>

namespace Platform::Display {

class CompositeEventPoster final : public EventPoster {
public:
    explicit CompositeEventPoster(std::vector<std::shared_ptr<EventPoster>> posters);

    // The types the replay posts.
    static const std::vector<SyntheticEventType>& replayedTypes();
    // The replayed types none of the posters carries.
    std::vector<SyntheticEventType> uncarriedTypes() const;

    bool carries(SyntheticEventType type) const override;
    bool carriesEvent(const SyntheticEvent& event) const override;
    bool post(const SyntheticEvent& event) override;
    std::optional<Point> pointerLocation() override;
    uint32_t pressedButtons() override;
    bool isKeyDown(uint16_t macKeyCode) override;
    uint64_t modifierFlags() override;
    void hideCursor() override;
    void showCursor() override;
    void pause(std::chrono::microseconds duration) override;

private:
    EventPoster* carrier(SyntheticEventType type) const;

    std::vector<std::shared_ptr<EventPoster>> posters_;
};

}  // namespace Platform::Display
