#include "QVEventNotificationCenter.h"

#include <CorvexFoundation/QVLog.h>

#include <algorithm>
#include <set>

void QVEventNotificationCenter::forgetExpiredLocked(uint8_t type) {
    // Also keeps a new object at a dead one's address from reading as registered.
    std::erase_if(observersForType_[type], [](const Entry& e) { return e.observer.expired(); });
}

void QVEventNotificationCenter::addObserverForEventType(const std::shared_ptr<QVEventServiceObserver>& observer,
                                                        uint8_t type) {
    if (!observer) return;
    std::lock_guard guard(lock_);
    forgetExpiredLocked(type);
    auto& list = observersForType_[type];
    if (std::any_of(list.begin(), list.end(), [&](const Entry& e) { return e.identity == observer.get(); })) {
        QVLogError("observer (%@) already set to track event (%d)", observer->description(), int(type));
        return;
    }
    list.push_back({observer.get(), observer});
}

void QVEventNotificationCenter::removeObserverForEventType(const QVEventServiceObserver* observer, uint8_t type) {
    std::lock_guard guard(lock_);
    auto& list = observersForType_[type];
    // Matched by address before expired entries are forgotten: an observer unregistering from its
    // destructor has expired already.
    const auto it = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.identity == observer; });
    const bool found = it != list.end();
    if (found) list.erase(it);
    forgetExpiredLocked(type);
    if (!found) {
        QVLogError("Coundn't find observer (%@) to remove for event type:%d",
                   observer ? observer->description() : std::string("(null)"), int(type));
    }
}

std::vector<std::shared_ptr<QVEventServiceObserver>> QVEventNotificationCenter::observersForEventType(
    uint8_t type) const {
    std::lock_guard guard(lock_);
    std::vector<std::shared_ptr<QVEventServiceObserver>> out;
    for (const Entry& e : observersForType_[type])
        if (auto observer = e.observer.lock()) out.push_back(std::move(observer));
    return out;
}

std::vector<std::shared_ptr<QVEventServiceObserver>> QVEventNotificationCenter::allObservers() const {
    std::lock_guard guard(lock_);
    std::vector<std::shared_ptr<QVEventServiceObserver>> out;
    std::set<const QVEventServiceObserver*> seen;
    for (const auto& list : observersForType_)
        for (const Entry& e : list)
            if (auto observer = e.observer.lock(); observer && seen.insert(e.identity).second)
                out.push_back(std::move(observer));
    return out;
}

void QVEventNotificationCenter::notifyObserversOfEventSelectorSender(const QVEventStruct* event,
                                                                     QVEventServiceSelector selector,
                                                                     QVEventService& sender) {
    if (!event) return;
    for (const auto& observer : observersForEventType(event->header.type)) {
        if (!observer->respondsToSelector(selector)) {
            log_.logError("observer:%@ doesn't respond to %@", observer->description(),
                          QVEventServiceSelectorName(selector));
            continue;
        }
        switch (selector) {
        case QVEventServiceSelector::didReceiveEvent: observer->eventServiceDidReceiveEvent(sender, event); break;
        case QVEventServiceSelector::willSendEvent: observer->eventServiceWillSendEvent(sender, event); break;
        case QVEventServiceSelector::didDeliverEvent: observer->eventServiceDidDeliverEvent(sender, event); break;
        }
    }
}
