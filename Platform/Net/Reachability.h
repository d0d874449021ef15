#pragma once
// Whether the local network, or one host, can be reached, and reports when that changes.
//
// Back ends:
// - reachabilityForLocalWiFi(): reachable while a non-loopback interface with an IPv4 or IPv6
//   address is up and running (getifaddrs). A thread of its own ("Reachability") listens to the
//   kernel's route-netlink link and address notifications and reads the interface list again
//   after each batch; it runs between startNotifier() and stopNotifier().
// - reachabilityWithHostName(): reachable while the host name resolves and the kernel has a route
//   to one of its addresses (RTM_GETROUTE, as "ip route get" asks). Its thread also listens to
//   route notifications; it resolves and asks on that thread (the first answer is reported when
//   reachable), and while it runs isReachable() gives its latest answer (false until the first)
//   instead of resolving on the caller's thread.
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
#include <string>

struct ifaddrs;
struct sockaddr;

namespace Platform::Net {

class Reachability {
public:
    using Callback = std::function<void(Reachability&)>;

    virtual ~Reachability() = default;

    // The system back end for the local (Wi-Fi) network.
    static std::shared_ptr<Reachability> reachabilityForLocalWiFi();
    // The system back end for one host (a name or a numeric address).
    static std::shared_ptr<Reachability> reachabilityWithHostName(std::string hostName);

    void setReachableBlock(Callback callback);
    void setUnreachableBlock(Callback callback);
    // False when the notifier cannot run (no netlink socket); isReachable() still answers.
    virtual bool startNotifier() = 0;
    virtual void stopNotifier() = 0;
    virtual bool isReachable() const = 0;
    // The host watched; empty for the local network.
    virtual std::string hostName() const { return {}; }

protected:
    // Calls the callback that matches reachable.
    void report(bool reachable);

private:
    std::mutex callbackLock_;
    Callback reachableBlock_;
    Callback unreachableBlock_;
};

// A reachability whose answer the test sets, for the local network or a named host.
class FakeReachability final : public Reachability {
public:
    explicit FakeReachability(bool reachable, std::string hostName = {})
        : reachable_(reachable), hostName_(std::move(hostName)) {}
    ~FakeReachability() override = default;

    bool startNotifier() override;
    void stopNotifier() override;
    bool isReachable() const override;
    std::string hostName() const override { return hostName_; }
    bool isNotifierRunning() const;
    // Reports a change while the notifier runs.
    void setReachable(bool reachable);

private:
    mutable std::mutex lock_;
    bool reachable_;
    const std::string hostName_;
    bool running_ = false;
};

// Whether the kernel has a unicast or local route to the IPv4 or IPv6 address (an IPv4-mapped
// IPv6 address counts as its IPv4 address).
bool kernelHasRouteTo(const sockaddr* address);
// Whether the address is one of this machine's own (the kernel's route to it is local: an
// interface's address, or any address of a local prefix such as 127.0.0.0/8).
bool addressIsLocal(const sockaddr* address);
// Whether a connection between those addresses still has its way: its local address is still
// this machine's and its peer still has a route. A network without a default route (loopback,
// link-local, a USB or point-to-point link, a LAN whose router went) keeps the connections it
// carries; an address that went with its interface does not.
bool pathIsUp(const sockaddr* local, const sockaddr* peer);
// Whether the name resolves to an address the kernel has such a route to.
bool hostIsRoutable(const std::string& hostName);

// Whether an interface list (as getifaddrs gives it) has a non-loopback interface that is up and
// running with an IPv4 or IPv6 address.
bool interfaceListIsReachable(const ifaddrs* list);

}  // namespace Platform::Net
