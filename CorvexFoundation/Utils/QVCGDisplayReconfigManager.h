#pragma once
// Process-wide hub for display-reconfiguration notices. Observers register for every notice or
// only for some change flags, only for displays of the maker's display device (vendor number
// QVCGDisplayReconfigManagerCorvexCoVendorID), or only for the next matching notice.
//
// Registrations are keyed by the observer's identity (its owner), never its address, and hold
// the observer weakly: an observer that goes without being removed leaves a registration that
// receives nothing. Notices come from Platform::Display on the thread that delivers them (the
// main thread in production). Every member may be called from any thread, also from inside an
// observer's callback: observers are called outside the lock.
#include <CorvexFoundation/QVCGDisplayReconfigObserver.h>
#include <CorvexFoundation/QVCGDisplayReconfigObserverItem.h>
#include <CorvexFoundation/QVCGDisplayReconfigWaiter.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

// Expected flags meaning "any change".
extern const uint32_t QVCGDisplayChangeAnyFlag;
// The vendor number of the maker's display device: 0x6958.
extern const uint32_t QVCGDisplayReconfigManagerCorvexCoVendorID;

// The function the hub registers with Platform::Display; userInfo is the hub.
void QVCGDisplayConfigWatcherReconfigurationCallback(uint32_t display, uint32_t flags, void* userInfo);

class QVCGDisplayReconfigManager {
public:
    // Created on first use, never destroyed.
    static QVCGDisplayReconfigManager& sharedManager();

    // A hub of its own (tests); it withdraws its callback registration when destroyed.
    QVCGDisplayReconfigManager();
    ~QVCGDisplayReconfigManager();
    QVCGDisplayReconfigManager(const QVCGDisplayReconfigManager&) = delete;
    QVCGDisplayReconfigManager& operator=(const QVCGDisplayReconfigManager&) = delete;

    // Registering the same observer again replaces its registration. Null is ignored.
    void addObserver(const std::shared_ptr<QVCGDisplayReconfigObserver>& observer);
    void addObserverExpectedFlags(const std::shared_ptr<QVCGDisplayReconfigObserver>& observer, uint32_t flags);
    void addObserverExpectedFlagsNexelOnly(const std::shared_ptr<QVCGDisplayReconfigObserver>& observer,
                                           uint32_t flags, bool nexelOnly);
    void addObserverExpectedFlagsNexelOnlyOneShot(const std::shared_ptr<QVCGDisplayReconfigObserver>& observer,
                                                  uint32_t flags, bool nexelOnly, bool oneShot);
    void removeObserver(const std::shared_ptr<QVCGDisplayReconfigObserver>& observer);

    // A new waiter, registered as a one-shot observer with these flags. The hub holds it weakly:
    // keep it until its wait has ended.
    std::shared_ptr<QVCGDisplayReconfigWaiter> prepareForWaitWithFlagsNexelOnly(uint32_t flags, bool nexelOnly);

    // The number of registrations, those of vanished observers included.
    std::size_t observerCount() const;

private:
    friend void QVCGDisplayConfigWatcherReconfigurationCallback(uint32_t, uint32_t, void*);
    using Item = QVCGDisplayReconfigObserverItem;

    void displayHadEventWithFlags(uint32_t display, uint32_t flags);
    // Removes this very registration; a newer one of the same observer stays.
    void removeObserverItem(const std::shared_ptr<Item>& item);

    mutable std::mutex mutex_;
    std::map<std::weak_ptr<QVCGDisplayReconfigObserver>, std::shared_ptr<Item>, std::owner_less<>> observers_;
};
