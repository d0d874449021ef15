#pragma once
// Whether the local network can be reached, and reports when that changes.
//
// Back ends:
// - system(): reachable while a non-loopback interface with an IPv4 or IPv6 address is up and
//   running (getifaddrs). A thread of its own ("Reachability") listens to the kernel's
//   route-netlink link and address notifications and reads the interface list again after each
//   batch; it runs between startNotifier() and stopNotifier().
// - FakeReachability: a value the test sets; reports run on the setting thread.
//
// Reports: the reachable callback when the answer becomes true, the unreachable callback when it
// becomes false, each once per change, only while the notifier runs. Callbacks are set before
// startNotifier(); they must not destroy the object. isReachable() may be called from any thread.
// stopNotifier() (also run by the destructor) returns once no report is running; it must not be
// called from a callback.
#include <functional>
#include <memory>
#include <mutex>

struct ifaddrs;

namespace Platform::Net {

class Reachability {
public:
    using Callback = std::function<void(Reachability&)>;

    virtual ~Reachability() = default;

    // The system back end for the local (Wi-Fi) network.
    static std::shared_ptr<Reachability> reachabilityForLocalWiFi();

    void setReachableBlock(Callback callback);
    void setUnreachableBlock(Callback callback);
    // False when the notifier cannot run (no netlink socket); isReachable() still answers.
    virtual bool startNotifier() = 0;
    virtual void stopNotifier() = 0;
    virtual bool isReachable() const = 0;

protected:
    // Calls the callback that matches reachable.
    void report(bool reachable);

private:
    std::mutex callbackLock_;
    Callback reachableBlock_;
    Callback unreachableBlock_;
};

// A reachability whose answer the test sets.
class FakeReachability final : public Reachability {
public:
    explicit FakeReachability(bool reachable) : reachable_(reachable) {}
    ~FakeReachability() override = default;

    bool startNotifier() override;
    void stopNotifier() override;
    bool isReachable() const override;
    bool isNotifierRunning() const;
    // Reports a change while the notifier runs.
    void setReachable(bool reachable);

private:
    mutable std::mutex lock_;
    bool reachable_;
    bool running_ = false;
};

// Whether an interface list (as getifaddrs gives it) has a non-loopback interface that is up and
// running with an IPv4 or IPv6 address.
bool interfaceListIsReachable(const ifaddrs* list);

}  // namespace Platform::Net
