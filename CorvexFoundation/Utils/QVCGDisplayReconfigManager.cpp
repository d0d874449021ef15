#include "QVCGDisplayReconfigManager.h"

#include "QVCGDisplayReconfigSemaphoreWaiter.h"
#include "QVLog.h"

#include <Platform/Display/Reconfiguration.h>

#include <optional>
#include <vector>

const uint32_t QVCGDisplayChangeAnyFlag = 0;
const uint32_t QVCGDisplayReconfigManagerCorvexCoVendorID = 0x6958;

void QVCGDisplayConfigWatcherReconfigurationCallback(uint32_t display, uint32_t flags, void* userInfo) {
    auto* manager = static_cast<QVCGDisplayReconfigManager*>(userInfo);
    QVLogAssertText(manager, "manager != nil", "Manager shouldn't be nil");
    if (manager) manager->displayHadEventWithFlags(display, flags);
}

QVCGDisplayReconfigManager& QVCGDisplayReconfigManager::sharedManager() {
    // Never destroyed: notices may arrive while the process exits.
    static auto* shared = new QVCGDisplayReconfigManager;
    return *shared;
}

QVCGDisplayReconfigManager::QVCGDisplayReconfigManager() {
    Platform::Display::registerReconfigurationCallback(&QVCGDisplayConfigWatcherReconfigurationCallback, this);
}

QVCGDisplayReconfigManager::~QVCGDisplayReconfigManager() {
    Platform::Display::removeReconfigurationCallback(&QVCGDisplayConfigWatcherReconfigurationCallback, this);
}

void QVCGDisplayReconfigManager::addObserver(const std::shared_ptr<QVCGDisplayReconfigObserver>& observer) {
    addObserverExpectedFlagsNexelOnlyOneShot(observer, QVCGDisplayChangeAnyFlag, false, false);
}

void QVCGDisplayReconfigManager::addObserverExpectedFlags(const std::shared_ptr<QVCGDisplayReconfigObserver>& observer,
                                                          uint32_t flags) {
    addObserverExpectedFlagsNexelOnlyOneShot(observer, flags, false, false);
}

void QVCGDisplayReconfigManager::addObserverExpectedFlagsNexelOnly(
    const std::shared_ptr<QVCGDisplayReconfigObserver>& observer, uint32_t flags, bool nexelOnly) {
    addObserverExpectedFlagsNexelOnlyOneShot(observer, flags, nexelOnly, false);
}

void QVCGDisplayReconfigManager::addObserverExpectedFlagsNexelOnlyOneShot(
    const std::shared_ptr<QVCGDisplayReconfigObserver>& observer, uint32_t flags, bool nexelOnly, bool oneShot) {
    if (!observer) return;
    auto item = std::make_shared<Item>(observer, flags, nexelOnly, oneShot);
    std::lock_guard lock(mutex_);
    observers_.insert_or_assign(std::weak_ptr<QVCGDisplayReconfigObserver>(observer), std::move(item));
}

void QVCGDisplayReconfigManager::removeObserver(const std::shared_ptr<QVCGDisplayReconfigObserver>& observer) {
    if (!observer) return;
    std::lock_guard lock(mutex_);
    observers_.erase(observer);
}

std::shared_ptr<QVCGDisplayReconfigWaiter> QVCGDisplayReconfigManager::prepareForWaitWithFlagsNexelOnly(uint32_t flags,
                                                                                                   bool nexelOnly) {
    auto waiter = std::make_shared<QVCGDisplayReconfigSemaphoreWaiter>();
    addObserverExpectedFlagsNexelOnlyOneShot(waiter, flags, nexelOnly, true);
    return waiter;
}

std::size_t QVCGDisplayReconfigManager::observerCount() const {
    std::lock_guard lock(mutex_);
    return observers_.size();
}

void QVCGDisplayReconfigManager::displayHadEventWithFlags(uint32_t display, uint32_t flags) {
    std::vector<std::shared_ptr<Item>> items;
    {
        std::lock_guard lock(mutex_);
        items.reserve(observers_.size());
        for (const auto& [key, item] : observers_) items.push_back(item);
    }
    std::optional<bool> isNexelDisplay;  // looked up once, and only when asked for
    for (const auto& item : items) {
        if (!item->matchesFlags(flags)) continue;
        if (item->nexelOnly()) {
            if (!isNexelDisplay) {
                isNexelDisplay = Platform::Display::vendorNumber(display) == QVCGDisplayReconfigManagerCorvexCoVendorID;
            }
            if (!*isNexelDisplay) continue;
        }
        if (item->oneShot() && !item->claimOneShot()) continue;
        if (auto watcher = item->watcher()) watcher->displayConfigurationChanged(flags, display);
        if (item->oneShot()) removeObserverItem(item);
    }
}

void QVCGDisplayReconfigManager::removeObserverItem(const std::shared_ptr<Item>& item) {
    std::lock_guard lock(mutex_);
    auto it = observers_.find(item->weakWatcher());
    if (it != observers_.end() && it->second == item) observers_.erase(it);
}
