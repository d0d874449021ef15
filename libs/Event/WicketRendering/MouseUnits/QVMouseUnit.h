#pragma once
// Replays the tablet's mouse moves, clicks, drags (types 7 to 19) at the selection's event points
// and scrolls (20) at the pointer. Records with a non-finite point are logged and dropped; without
// a selection only scrolls are posted. Main thread only.
#include <Event/QVWicketEventRenderUnit.h>

#include <Platform/Display/SyntheticEvent.h>

class QVMouseUnit : public QVWicketEventRenderUnit {
public:
    std::vector<uint8_t> compatibleEventTypes() const override;
    void renderEvent(const QVEventStruct* event) override;
    const char* className() const override { return "QVMouseUnit"; }

    // Event type of the table; other types log "Unknwown eventType: %d" and give Null.
    Platform::SyntheticEventType cgEventTypeForEventType(uint8_t eventType);
    // 2 for 14 to 16, 1 for 17 to 19, else 0.
    static uint32_t mouseButtonForEventType(uint8_t eventType);
    // The event as posted: type, location, button number and click state (at least 1).
    Platform::SyntheticEvent createMouseEventOfTypeLocationClickCount(uint8_t eventType, Platform::Point location,
                                                                     int64_t clickCount);
    // The scroll as posted: pixel deltas (wheel 1 vertical), continuous, both phases.
    static Platform::SyntheticEvent createScrollEvent(const QVEventStruct& event);

private:
    QVLogThrottle log_;
};
