#pragma once
// A DNS-SD ("Bonjour") service: one to publish (made with domain, type, name and port) or one
// found by a NetServiceBrowser (made with domain, type and name) to resolve into host name,
// port, addresses and TXT record.
//
// Back ends, chosen once per service when it is made:
// - avahi: the Avahi daemon through the Avahi client library (production). One process-wide
//   client runs on an Avahi threaded poll; each published service owns one entry group. When
//   the daemon (or the system bus) is not there, publish() reports netServiceDidNotPublish with
//   NetServiceErrorCode::daemonNotRunning; the caller goes on without the advertisement. A
//   published service that collides with another one of the same name takes the alternative
//   name Avahi proposes ("Name #2", ...), reports netServiceDidChangeName and publishes again.
//   When the daemon restarts, published services are registered again by themselves.
// - memory: an in-process registry shared by every service and browser of the process.
//   Publishing, browsing and resolving happen at once, inside the call, in a fixed order, so
//   tests are deterministic. Resolving gives 127.0.0.1 and ::1 with the published port.
// The back end is setNetServiceBackend()'s choice when set; otherwise the environment variable
// QV_NET_SERVICE_BACKEND ("memory" or "avahi"); otherwise avahi. The memory back end reports a
// resolve of a name that is not published at once as timeout.
//
// Threads: callbacks of the avahi back end come on the Avahi poll thread, those of the memory
// back end on the calling thread. With setDelegateRunLoop(loop) every callback is posted to that
// loop instead. Methods may be called from any thread, also from inside a callback. Destroy the
// service on the thread its callbacks arrive on (the delegate run loop's thread when one is
// set); after the destructor no callback of it runs. The delegate is held weakly.
#include <Platform/Base/QVError.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Platform {
class RunLoop;
}

namespace Platform::Net {

namespace internal {
class Backend;
class ServiceCore;
}

enum class NetServiceBackend { avahi, memory };
// Process-wide choice for services and browsers made from now on; nullopt goes back to the
// environment variable / default.
void setNetServiceBackend(std::optional<NetServiceBackend> backend);
NetServiceBackend netServiceBackend();

// Errors of services and browsers: domain NetServiceErrorDomain and one of these codes.
inline constexpr const char* NetServiceErrorDomain = "NetServiceErrorDomain";
enum class NetServiceErrorCode : long {
    unknown = -72000,
    collision = -72001,
    notFound = -72002,
    activityInProgress = -72003,
    badArgument = -72004,
    cancelled = -72005,
    invalid = -72006,
    timeout = -72007,
    daemonNotRunning = -72008,
};

// TXT record: key → value bytes. Keys are printable ASCII without '=', compared without regard
// to case on the wire; an entry "key=value" is at most 255 bytes.
using TXTRecord = std::map<std::string, std::vector<std::uint8_t>>;

class NetService;

class NetServiceDelegate {
public:
    virtual ~NetServiceDelegate() = default;
    virtual void netServiceDidPublish(NetService&) {}
    virtual void netServiceDidNotPublish(NetService&, const QVError&) {}
    // The name was taken; name() is now the new one and publication goes on under it.
    virtual void netServiceDidChangeName(NetService&, const std::string& /*previousName*/) {}
    virtual void netServiceDidStop(NetService&) {}
    // An address was added to addresses(); may come more than once per resolve.
    virtual void netServiceDidResolveAddress(NetService&) {}
    virtual void netServiceDidNotResolve(NetService&, const QVError&) {}
};

class NetService {
public:
    // A service to publish. An empty domain means the default domain ("local.").
    NetService(const std::string& domain, const std::string& type, const std::string& name, int port);
    // A service to resolve (port() is -1 until resolved).
    NetService(const std::string& domain, const std::string& type, const std::string& name);
    // For the back ends: a service on a given back end (browsers hand out such services).
    NetService(const std::string& domain, const std::string& type, const std::string& name, int port,
               std::shared_ptr<internal::Backend> backend);
    ~NetService();
    NetService(const NetService&) = delete;
    NetService& operator=(const NetService&) = delete;

    std::string domain() const;
    std::string type() const;
    std::string name() const;
    int port() const;
    std::string hostName() const;
    // Resolved socket addresses (sockaddr_in / sockaddr_in6 bytes, port filled in).
    std::vector<std::vector<std::uint8_t>> addresses() const;

    // Sets the record (applied to a running publication at once). Fails with badArgument when
    // an entry or key is not valid; the record stays as it was.
    bool setTXTRecordData(const TXTRecord& record, QVError* error = nullptr);
    // The record set or, for a resolved service, the one found.
    TXTRecord TXTRecordData() const;

    void setDelegate(std::weak_ptr<NetServiceDelegate> delegate);
    // Callbacks are posted to loop (nullptr: the back end's thread). The loop must outlive the
    // service.
    void setDelegateRunLoop(RunLoop* loop);

    // Asynchronous: netServiceDidPublish or netServiceDidNotPublish follows. Publishing a
    // service that is publishing or resolving fails with activityInProgress.
    void publish();
    // Withdraws a publication or cancels a resolve; netServiceDidStop follows when one was running.
    void stop();
    // Asynchronous: netServiceDidResolveAddress per address, or netServiceDidNotResolve (timeout
    // when nothing arrived in time). The resolve ends at the timeout.
    void resolveWithTimeout(std::chrono::nanoseconds timeout);

    // DNS-SD TXT wire form (length-prefixed "key=value" strings); an empty record is one 0 byte.
    static std::optional<std::vector<std::uint8_t>> dataFromTXTRecordDictionary(const TXTRecord& record,
                                                                                 QVError* error = nullptr);
    // Rejects strings that overrun the data and keys that are empty or not printable ASCII;
    // of keys that repeat (ignoring case) the first one counts; empty strings are skipped.
    static std::optional<TXTRecord> dictionaryFromTXTRecordData(std::span<const std::uint8_t> data,
                                                                QVError* error = nullptr);

    // For the back ends.
    const std::shared_ptr<internal::ServiceCore>& core() const { return core_; }

private:
    std::shared_ptr<internal::ServiceCore> core_;
};

}  // namespace Platform::Net
