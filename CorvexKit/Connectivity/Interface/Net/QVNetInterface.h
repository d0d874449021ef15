#pragma once
// Base of the network interfaces: watches whether its network can be reached while enabled
// (losing it ends the sessions whose connection lost its way) and carries the office-mode flag.
// Named "Wireless".
//
// Owned through std::shared_ptr like every interface. setEnabled, setOfficeMode and the
// reachability reports run on the main run loop (the monitor's reports are moved there, holding
// the interface weakly); isNetworkReachable and officeMode may be read from any thread.
#include <CorvexKit/QVInterface.h>

#include <Platform/Net/Reachability.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QVNetInterface : public QVInterface {
public:
    QVNetInterface();
    // Stops the monitor.
    ~QVNetInterface() override;

    // Hook: a new monitor for the interface's network: from the factory when one is set, else
    // systemReachability().
    virtual std::shared_ptr<Platform::Net::Reachability> interfaceReachability();
    // The system's monitor for this interface: the local Wi-Fi network's.
    virtual std::shared_ptr<Platform::Net::Reachability> systemReachability();
    using ReachabilityFactory = std::function<std::shared_ptr<Platform::Net::Reachability>()>;
    // Where interfaceReachability() gets its monitors (tests); null: the system's.
    void setReachabilityFactory(ReachabilityFactory factory);
    // Enabling makes, starts and keeps the monitor, queues one check of its present answer, then
    // enables; disabling stops and drops the monitor, then disables (all sessions cancelled).
    void setEnabled(bool enabled) override;
    // The monitor's present answer; false without one.
    bool isNetworkReachable() const;
    // Hooks. Reachable: nothing. Unreachable: cancels the sessions without a path (below). A
    // machine without a routable network may still carry a session (loopback, a link-local or USB
    // network, a LAN whose router went): such a session goes on.
    virtual void networkDidBecomeReachable();
    virtual void networkDidBecomeUnreachable();
    // Whether the session's connection still has its way: a stream socket whose local address
    // is still this machine's and whose peer still has a route. None without a connected socket.
    virtual bool sessionHasPath(const QVSession& session) const;

    bool officeMode() const { return officeMode_.load(); }
    virtual void setOfficeMode(bool officeMode);

    std::shared_ptr<Platform::Net::Reachability> reachability() const;

    const char* className() const override { return "QVNetInterface"; }
    bool isNetInterface() const override { return true; }

private:
    mutable std::mutex reachabilityLock_;
    std::shared_ptr<Platform::Net::Reachability> reachability_;
    ReachabilityFactory reachabilityFactory_;
    std::atomic<bool> officeMode_{false};
};
