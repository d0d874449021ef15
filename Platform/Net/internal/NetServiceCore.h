#pragma once
// Shared state behind NetService and NetServiceBrowser, and the interface of their back ends.
// A core outlives its public object while a back end or a posted callback still holds it; the
// public object detaches itself on destruction so that no callback reaches it afterwards.
#include <Platform/Base/RunLoop.h>
#include <Platform/Net/NetService.h>
#include <Platform/Net/NetServiceBrowser.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace Platform::Net::internal {

// Delivers callbacks to an owner's delegate, on the calling thread or posted to a run loop.
template <class Owner, class Delegate>
class Notifier : public std::enable_shared_from_this<Notifier<Owner, Delegate>> {
public:
    using Call = std::function<void(Delegate&, Owner&)>;

    explicit Notifier(Owner* owner) : owner_(owner) {}
    virtual ~Notifier() = default;

    void setDelegate(std::weak_ptr<Delegate> delegate) {
        std::lock_guard lock(mutex_);
        delegate_ = std::move(delegate);
    }
    void setRunLoop(RunLoop* loop) {
        std::lock_guard lock(mutex_);
        loop_ = loop;
    }
    void detachOwner() {
        std::lock_guard lock(mutex_);
        owner_ = nullptr;
    }
    void notify(Call call) {
        RunLoop* loop;
        {
            std::lock_guard lock(mutex_);
            loop = loop_;
        }
        if (!loop) return deliver(call);
        loop->post([self = this->shared_from_this(), call = std::move(call)] { self->deliver(call); });
    }

private:
    void deliver(const Call& call) {
        Owner* owner;
        std::shared_ptr<Delegate> delegate;
        {
            std::lock_guard lock(mutex_);
            owner = owner_;
            delegate = delegate_.lock();
        }
        if (owner && delegate) call(*delegate, *owner);
    }

    std::mutex mutex_;
    Owner* owner_;
    std::weak_ptr<Delegate> delegate_;
    RunLoop* loop_ = nullptr;
};

struct ServiceInfo {
    std::string domain;
    std::string type;
    std::string name;
    int port = -1;
    std::string hostName;
    std::vector<std::vector<std::uint8_t>> addresses;
    TXTRecord txt;
};

class ServiceCore final : public Notifier<NetService, NetServiceDelegate> {
public:
    ServiceCore(NetService* owner, std::shared_ptr<Backend> backend, ServiceInfo info)
        : Notifier(owner), backend(std::move(backend)), info_(std::move(info)) {}

    const std::shared_ptr<Backend> backend;

    ServiceInfo info() const {
        std::lock_guard lock(infoMutex_);
        return info_;
    }
    template <class F>
    void update(F&& change) {
        std::lock_guard lock(infoMutex_);
        change(info_);
    }

private:
    mutable std::mutex infoMutex_;
    ServiceInfo info_;
};

class BrowserCore final : public Notifier<NetServiceBrowser, NetServiceBrowserDelegate> {
public:
    BrowserCore(NetServiceBrowser* owner, std::shared_ptr<Backend> backend)
        : Notifier(owner), backend(std::move(backend)) {}

    const std::shared_ptr<Backend> backend;
};

// Every member may be called from any thread, also from inside a callback of the same back end.
class Backend {
public:
    virtual ~Backend() = default;
    // Name, type and port are valid (NetService checks them).
    virtual void publish(const std::shared_ptr<ServiceCore>& core) = 0;
    virtual void updateTXTRecord(const std::shared_ptr<ServiceCore>& core) = 0;
    virtual void resolve(const std::shared_ptr<ServiceCore>& core, std::chrono::nanoseconds timeout) = 0;
    // Ends a publication or resolve without a callback; true when one was running.
    virtual bool stop(ServiceCore& core) = 0;
    virtual void search(const std::shared_ptr<BrowserCore>& core, const std::string& type,
                        const std::string& domain) = 0;
    // Ends a search without a callback; true when one was running.
    virtual bool stopSearch(BrowserCore& core) = 0;
};

std::shared_ptr<Backend> memoryBackend();
std::shared_ptr<Backend> avahiBackend();
// The process-wide choice (see NetService.h).
std::shared_ptr<Backend> chosenBackend();

// Callbacks gathered while a back end's state is locked, run when this goes out of scope.
class PendingCallbacks {
public:
    PendingCallbacks() = default;
    PendingCallbacks(const PendingCallbacks&) = delete;
    PendingCallbacks& operator=(const PendingCallbacks&) = delete;
    ~PendingCallbacks() {
        for (auto& call : calls_) call();
    }
    void add(std::function<void()> call) { calls_.push_back(std::move(call)); }

private:
    std::vector<std::function<void()>> calls_;
};

QVError netServiceError(NetServiceErrorCode code, std::string description);
// "_name._tcp" or "_name._udp", the name 1 to 15 letters, digits or hyphens.
bool isValidServiceType(const std::string& type);
// "" → "local."; a name without the final dot gets one.
std::string normalizedDomain(const std::string& domain);
// The name Avahi proposes after a collision: "Name" → "Name #2" → "Name #3".
std::string alternativeServiceName(const std::string& name);
// Case-insensitive identity of a service within one registry or browse.
std::string serviceKey(const std::string& domain, const std::string& type, const std::string& name);
// sockaddr_in / sockaddr_in6 bytes; scope is the interface index of a link-local IPv6 address.
std::vector<std::uint8_t> socketAddressIPv4(const std::uint8_t (&address)[4], int port);
std::vector<std::uint8_t> socketAddressIPv6(const std::uint8_t (&address)[16], int port, unsigned scope);

}  // namespace Platform::Net::internal
