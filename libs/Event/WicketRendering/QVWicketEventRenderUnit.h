#pragma once
// Base of the concrete units: the screen selection that places the tablet's normalised points on
// a Mac screen (held weakly: the screen manager owns selections), and the pause between two posted
// events, which runs the calling thread's run loop so timers and queued work go on meanwhile.
// Main thread only.
#include <Event/QVEventRenderUnit.h>

#include <CorvexKit/QVLogThrottle.h>
#include <ScreenManagerUI/QVScreenSelection.h>

#include <memory>

class QVWicketEventRenderUnit : public QVEventRenderUnit {
public:
    // A new unit of class Unit holding the selection.
    template <class Unit>
    static std::shared_ptr<Unit> renderUnitWithScreenSelection(const std::shared_ptr<QVScreenSelection>& selection) {
        auto unit = std::make_shared<Unit>();
        unit->setScreenSelection(selection);
        return unit;
    }

    // Null once nobody else holds the selection.
    std::shared_ptr<QVScreenSelection> screenSelection() const { return screenSelection_.lock(); }
    void setScreenSelection(const std::shared_ptr<QVScreenSelection>& selection) { screenSelection_ = selection; }

    // Checks that the selection is still there ("_screenSelection is nil" otherwise); renders nothing.
    void renderEvent(const QVEventStruct* event) override;
    // Seconds between two posted events: 0.05.
    virtual double sleepBetweenEventPostTimeInterval() const { return 0.05; }
    // Runs the run loop for sleepBetweenEventPostTimeInterval() seconds.
    virtual void sleepBetweenEventPost();
    // Runs the run loop for the given seconds.
    virtual void sleepBetweenEventPost(double seconds);

    const char* className() const override { return "QVWicketEventRenderUnit"; }

private:
    std::weak_ptr<QVScreenSelection> screenSelection_;
    QVLogThrottle log_;
};
