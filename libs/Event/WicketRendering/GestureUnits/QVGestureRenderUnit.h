#pragma once
// Base of the gesture units: the event point of a normalised point on the selection, posting,
// balanced cursor hiding, the frame timer that paces pan and pinch steps, and the end of a gesture
// left open. A unit disabled while a gesture is open (the application changed mid-gesture), or
// told the tablet went away, ends the gesture at once: keys and buttons up, cursor shown, timers
// and momentum stopped. Peer-triggered log lines are throttled. Main thread only; the frame
// timer belongs to the unit.
#include <Event/QVWicketEventRenderUnit.h>

#include <Platform/Base/Geometry.h>
#include <Platform/Base/Timer.h>
#include <Platform/Display/SyntheticEvent.h>

#include <functional>
#include <memory>
#include <optional>

class QVGestureRenderUnit : public QVWicketEventRenderUnit {
public:
    ~QVGestureRenderUnit() override;

    // Disabling an enabled unit ends an open gesture first.
    void setDisabled(bool disabled) override;
    // Ends a gesture still open, posting what lets go of it; nothing when none is open.
    virtual void endOpenGesture() {}
    bool isGestureOpen() const { return gestureOpen_; }
    bool hasFrameTimer() const { return frameTimer_ != nullptr; }
    bool hidesCursor() const { return cursorHidden_; }

protected:
    // The base's check, then the handler of the event's phase: beginType (begin), the type after
    // it (moved) or the one after that (ended); a null handler or another type does nothing.
    template <class Unit>
    void renderPhases(const QVEventStruct* event, uint8_t beginType, void (Unit::*begin)(const QVEventStruct*),
                      void (Unit::*moved)(const QVEventStruct*), void (Unit::*ended)(const QVEventStruct*)) {
        QVWicketEventRenderUnit::renderEvent(event);
        if (!event) return;
        void (Unit::*handler)(const QVEventStruct*) = nullptr;
        if (event->header.type == beginType)
            handler = begin;
        else if (event->header.type == beginType + 1)
            handler = moved;
        else if (event->header.type == beginType + 2)
            handler = ended;
        if (handler) (static_cast<Unit*>(this)->*handler)(event);
    }
    // The event point of a normalised point; none (logged) without a selection or for a point
    // that is not finite.
    std::optional<Platform::Point> eventPoint(const QVEventStruct* event, QVEventPoint point);
    // Posts through the HID tap.
    static void post(const Platform::SyntheticEvent& event);
    // A mouse-moved event at the point.
    static void postMouseMoved(Platform::Point location);
    void hideCursor();
    void showCursor();
    // "%@" with the event's description, at Info.
    void logEvent(const QVEventStruct* event);
    // False (logged) for a move or end with no begin since the last end.
    bool checkOpen(const QVEventStruct* event);
    void setGestureOpen(bool open) { gestureOpen_ = open; }

    // A repeating timer at the rate calling step; a timer left from an earlier gesture first
    // runs its step once and goes.
    void startFrameTimer(double frameRate, std::function<void()> step);
    // Runs the timer's step once, then invalidates and drops the timer; nothing without one.
    void flushFrameTimer();
    void cancelFrameTimer();

    QVLogThrottle infoLog_;
    QVLogThrottle errorLog_;

private:
    std::shared_ptr<Platform::Timer> frameTimer_;
    std::function<void()> frameStep_;
    bool gestureOpen_ = false;
    bool cursorHidden_ = false;
};
