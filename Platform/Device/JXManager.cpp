#include "JXManager.h"

#include "JXDeviceCore.h"

#include <Platform/Base/RunLoop.h>

JXManagerObserver::~JXManagerObserver() = default;

JXObserverSet::JXObserverSet() {
    token_ = JXDeviceCore::shared().events().add([this](const JXDeviceEvent& event) {
        if (event.kind == JXDeviceEvent::Kind::Plug) {
            deliverPlug(event.proxy, nullptr);
            return;
        }
        std::vector<std::shared_ptr<Entry>> snapshot;
        {
            std::lock_guard lock(mutex_);
            snapshot = entries_;
        }
        for (const auto& entry : snapshot) {
            auto observer = entry->observer.lock();
            if (!observer) continue;
            if (event.kind == JXDeviceEvent::Kind::Unplug) {
                observer->nexelManagerDeviceDidUnplug(JXManager::sharedManager(), event.proxy);
            } else if (event.kind == JXDeviceEvent::Kind::CriticalError) {
                observer->nexelManagerCriticalError(JXManager::sharedManager(), event.error);
            }
        }
    });
}

JXObserverSet::~JXObserverSet() { JXDeviceCore::shared().events().remove(token_); }

void JXObserverSet::add(const std::shared_ptr<JXManagerObserver>& observer) {
    if (!observer) return;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_)
            if (entry->observer.lock() == observer) return;
        auto entry = std::make_shared<Entry>();
        entry->observer = observer;
        entries_.push_back(std::move(entry));
    }
    // A device plugged already is reported to the newcomer like a fresh plug.
    const auto device = JXRecords::device(*JXDeviceCore::shared().store());
    if (!device.plugged) return;
    auto proxy = std::make_shared<JXDeviceProxy>(device.identity, device.plugNumber);
    std::weak_ptr<JXManagerObserver> weak = observer;
    Platform::RunLoop::main().post([this, proxy, weak] { deliverPlug(proxy, &weak); });
}

void JXObserverSet::remove(const std::shared_ptr<JXManagerObserver>& observer) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& entry) {
        auto held = entry->observer.lock();
        return !held || held == observer;
    });
}

void JXObserverSet::deliverPlug(const std::shared_ptr<JXDeviceProxy>& device,
                                const std::weak_ptr<JXManagerObserver>* only) {
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
        std::lock_guard lock(mutex_);
        snapshot = entries_;
    }
    const auto target = only ? only->lock() : nullptr;
    if (only && !target) return;
    for (const auto& entry : snapshot) {
        auto observer = entry->observer.lock();
        if (!observer || (target && observer != target)) continue;
        // Main thread only, so the entry's marks need no lock.
        if (entry->heardPlug && entry->plugDelivered == device->plugNumber()) continue;
        entry->heardPlug = true;
        entry->plugDelivered = device->plugNumber();
        observer->nexelManagerDeviceDidPlug(JXManager::sharedManager(), device);
    }
}

JXManager& JXManager::sharedManager() {
    // Never destroyed: events may be delivered while the process exits.
    static JXManager* manager = new JXManager();
    return *manager;
}

void JXManager::addObserver(const std::shared_ptr<JXManagerObserver>& observer) { observers_.add(observer); }

void JXManager::removeObserver(const std::shared_ptr<JXManagerObserver>& observer) { observers_.remove(observer); }

std::shared_ptr<JXDeviceProxy> JXManager::activeDeviceProxy() const {
    const auto device = JXRecords::device(*JXDeviceCore::shared().store());
    if (!device.plugged) return nullptr;
    return std::make_shared<JXDeviceProxy>(device.identity, device.plugNumber);
}

JXResult JXManager::disableDisplay() { return JXDeviceCore::shared().performAndWait(&JXDeviceCore::disable); }

JXManagerRemote& JXManagerRemote::sharedRemote() {
    static JXManagerRemote* remote = new JXManagerRemote();
    return *remote;
}

void JXManagerRemote::addObserver(const std::shared_ptr<JXManagerObserver>& observer) { observers_.add(observer); }

void JXManagerRemote::removeObserver(const std::shared_ptr<JXManagerObserver>& observer) {
    observers_.remove(observer);
}
