#pragma once
// Routes each event the service receives to the enabled units registered for its type, in the
// order the units were given. Observes every type 0 to 254 of its service (held weakly).
//
// Serial: one event is rendered at a time, in arrival order. A unit that pauses runs the main
// loop; an event arriving meanwhile waits in a FIFO and is rendered once the current one is done.
// From QVEventRenderingEngineMaxPending waiting records on, a move folds into the move of its type
// before it (QVEventCoalesceMove); no other event is ever dropped, so a release always renders.
// (The event service hands out nothing while an observer pauses, so its events never wait here.)
// Timers keep firing during pauses.
//
// Main thread only. Made with engine(); on destruction it detaches from its service.
#include <Event/QVEventRenderUnit.h>
#include <Event/QVEventService.h>

#include <CorvexKit/QVLogThrottle.h>

#include <deque>
#include <map>
#include <memory>
#include <vector>

inline constexpr size_t QVEventRenderingEngineMaxPending = 1023;

class QVEventRenderingEngine : public QVEventIncomingFlowObserving,
                               public std::enable_shared_from_this<QVEventRenderingEngine> {
    struct Token {
        explicit Token() = default;
    };

public:
    static std::shared_ptr<QVEventRenderingEngine> engine() { return std::make_shared<QVEventRenderingEngine>(Token{}); }
    explicit QVEventRenderingEngine(Token) {}
    ~QVEventRenderingEngine() override;

    // Moves the registration from the previous service (if still there) to this one; null only
    // unregisters. The calling thread, which renders the service's events, asks for a short
    // scheduler slice (QVRequestShortSchedulerSlice).
    void setEventService(const std::shared_ptr<QVEventService>& service);
    std::shared_ptr<QVEventService> eventService() const { return eventService_.lock(); }
    // Stores the units and rebuilds the type map from their compatibleEventTypes().
    void setRenderingUnits(std::vector<std::shared_ptr<QVEventRenderUnit>> units);
    const std::vector<std::shared_ptr<QVEventRenderUnit>>& renderingUnits() const { return renderingUnits_; }

    void eventServiceDidReceiveEvent(QVEventService& service, const QVEventStruct* event) override;

    // Events waiting for the one being rendered.
    size_t pendingEventCount() const { return pending_.size(); }
    const char* className() const override { return "QVEventRenderingEngine"; }

private:
    void route(const QVEventStruct& event);

    std::map<uint8_t, std::vector<std::shared_ptr<QVEventRenderUnit>>> eventUnitDictionary_;
    std::weak_ptr<QVEventService> eventService_;
    std::vector<std::shared_ptr<QVEventRenderUnit>> renderingUnits_;
    bool rendering_ = false;
    std::deque<QVEventStruct> pending_;
    QVLogThrottle log_;
};
