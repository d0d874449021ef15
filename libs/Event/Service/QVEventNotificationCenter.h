#pragma once
// Observers per event type, in registration order, held weakly: an observer that went away is
// skipped (and forgotten at the next change of its type). Any thread; observers are called
// without the center's lock held, so they may register and unregister from inside a call.
#include <Event/QVEventServiceObserver.h>

#include <CorvexKit/QVLogThrottle.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QVEventNotificationCenter {
public:
    // Appends the observer to the type's list; one already there is refused with a log.
    void addObserverForEventType(const std::shared_ptr<QVEventServiceObserver>& observer, uint8_t type);
    // Removes it from the type's list; one not there is only logged. Takes the address, so an
    // observer may unregister from its destructor.
    void removeObserverForEventType(const QVEventServiceObserver* observer, uint8_t type);
    // The type's live observers in registration order.
    std::vector<std::shared_ptr<QVEventServiceObserver>> observersForEventType(uint8_t type) const;
    // Every live observer once, ordered by type, then registration.
    std::vector<std::shared_ptr<QVEventServiceObserver>> allObservers() const;
    // Calls the method on each observer of the record's type, in order. An observer that does not
    // implement it is logged and skipped; those after it are still called.
    void notifyObserversOfEventSelectorSender(const QVEventStruct* event, QVEventServiceSelector selector,
                                              QVEventService& sender);

private:
    struct Entry {
        const QVEventServiceObserver* identity;
        std::weak_ptr<QVEventServiceObserver> observer;
    };
    void forgetExpiredLocked(uint8_t type);

    mutable std::mutex lock_;
    std::array<std::vector<Entry>, 256> observersForType_;
    QVLogThrottle log_;
};
