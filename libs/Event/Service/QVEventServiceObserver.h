#pragma once
// Observers of an event service. The methods an observer implements are declared explicitly
// (respondsToSelector); the service's notification centers skip, with a log, an observer asked
// for a method it does not implement.
//
// Incoming events and deliveries reach observers on the main thread, each call with a record
// that is valid only for the call; willSendEvent runs on the sender's thread. The connection
// notices go to incoming observers on the main thread, after every event received before them.
#include <Event/QVEventStruct.h>

#include <string>

class QVEventService;

enum class QVEventServiceSelector { didReceiveEvent, willSendEvent, didDeliverEvent };

// The selector's name in log lines ("eventService:didReceiveEvent:").
const char* QVEventServiceSelectorName(QVEventServiceSelector selector);

class QVEventServiceObserver {
public:
    virtual ~QVEventServiceObserver() = default;

    // Whether this observer implements the method; none in the base.
    virtual bool respondsToSelector(QVEventServiceSelector /*selector*/) const { return false; }
    virtual void eventServiceDidReceiveEvent(QVEventService& /*service*/, const QVEventStruct* /*event*/) {}
    virtual void eventServiceWillSendEvent(QVEventService& /*service*/, const QVEventStruct* /*event*/) {}
    virtual void eventServiceDidDeliverEvent(QVEventService& /*service*/, const QVEventStruct* /*event*/) {}
    // Optional: the service's channel connected or disconnected; empty by default.
    virtual void eventServiceDidConnect(QVEventService& /*service*/) {}
    virtual void eventServiceDidDisconnect(QVEventService& /*service*/) {}

    virtual const char* className() const { return "QVEventServiceObserver"; }
    // "<Class:0x…>"
    virtual std::string description() const;
};

// Receives the peer's events.
class QVEventIncomingFlowObserving : public QVEventServiceObserver {
public:
    bool respondsToSelector(QVEventServiceSelector selector) const override {
        return selector == QVEventServiceSelector::didReceiveEvent;
    }
    void eventServiceDidReceiveEvent(QVEventService& service, const QVEventStruct* event) override = 0;
};

// Hears of events about to go out and of the peer's acknowledgements.
class QVEventOutgoingFlowObserving : public QVEventServiceObserver {
public:
    bool respondsToSelector(QVEventServiceSelector selector) const override {
        return selector == QVEventServiceSelector::willSendEvent || selector == QVEventServiceSelector::didDeliverEvent;
    }
    void eventServiceWillSendEvent(QVEventService& service, const QVEventStruct* event) override = 0;
    void eventServiceDidDeliverEvent(QVEventService& service, const QVEventStruct* event) override = 0;
};
