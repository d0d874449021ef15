#pragma once
// Device observation. JXManager serves the main program, JXManagerRemote the launcher agent;
// both report the same device. Observers are held weakly and hear plug, unplug and critical
// errors on the main thread (main run loop), in the order they happened. An observer added
// while a device is plugged hears of that device's plug too (once per plug). When a device goes
// away its virtual display is gone before observers hear of it.
//
// Both are process-wide singletons; every member may be called from any thread.
#include <Platform/Base/QVError.h>
#include <Platform/Device/JXDeviceProxy.h>
#include <Platform/Device/JXResult.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class JXManager;

class JXManagerObserver {
public:
    virtual ~JXManagerObserver();
    // `manager` is the manager the observer was added to; for observers of JXManagerRemote it
    // is the shared JXManager.
    virtual void nexelManagerDeviceDidPlug(JXManager& manager, const std::shared_ptr<JXDeviceProxy>& device) = 0;
    virtual void nexelManagerDeviceDidUnplug(JXManager& manager, const std::shared_ptr<JXDeviceProxy>& device) = 0;
    virtual void nexelManagerCriticalError(JXManager& manager, const QVError& error) = 0;
};

// The observer list both managers use.
class JXObserverSet {
public:
    JXObserverSet();
    ~JXObserverSet();
    void add(const std::shared_ptr<JXManagerObserver>& observer);
    void remove(const std::shared_ptr<JXManagerObserver>& observer);

private:
    struct Entry {
        std::weak_ptr<JXManagerObserver> observer;
        uint32_t plugDelivered = 0;  // the plug number this observer last heard of
        bool heardPlug = false;
    };
    // Main thread: delivers one plug to the entries that have not heard of it.
    void deliverPlug(const std::shared_ptr<JXDeviceProxy>& device, const std::weak_ptr<JXManagerObserver>* only);
    std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    uint64_t token_ = 0;
};

class JXManager {
public:
    static JXManager& sharedManager();

    void addObserver(const std::shared_ptr<JXManagerObserver>& observer);
    void removeObserver(const std::shared_ptr<JXManagerObserver>& observer);
    // The plugged device, or null.
    std::shared_ptr<JXDeviceProxy> activeDeviceProxy() const;
    // Turns the virtual display off and waits for it (on the framework thread).
    JXResult disableDisplay();

private:
    JXManager() = default;
    JXObserverSet observers_;
};

class JXManagerRemote {
public:
    static JXManagerRemote& sharedRemote();

    void addObserver(const std::shared_ptr<JXManagerObserver>& observer);
    void removeObserver(const std::shared_ptr<JXManagerObserver>& observer);

private:
    JXManagerRemote() = default;
    JXObserverSet observers_;
};
