#include "Reachability.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace Platform::Net {

void Reachability::setReachableBlock(Callback callback) {
    std::lock_guard<std::mutex> guard(callbackLock_);
    reachableBlock_ = std::move(callback);
}

void Reachability::setUnreachableBlock(Callback callback) {
    std::lock_guard<std::mutex> guard(callbackLock_);
    unreachableBlock_ = std::move(callback);
}

void Reachability::report(bool reachable) {
    Callback callback;
    {
        std::lock_guard<std::mutex> guard(callbackLock_);
        callback = reachable ? reachableBlock_ : unreachableBlock_;
    }
    if (callback) callback(*this);
}

bool interfaceListIsReachable(const ifaddrs* list) {
    constexpr unsigned wanted = IFF_UP | IFF_RUNNING;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr) continue;
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        if ((entry->ifa_flags & wanted) != wanted || (entry->ifa_flags & IFF_LOOPBACK)) continue;
        return true;
    }
    return false;
}

namespace {

bool systemIsReachable() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    const bool reachable = interfaceListIsReachable(list);
    freeifaddrs(list);
    return reachable;
}

// How long a route query may wait for the kernel's answer.
constexpr int kRouteReplyMillis = 1000;

// A system monitor: a thread of its own listens to the kernel's route-netlink notifications of
// the given groups and evaluates the answer again after each batch. The answer when the watch
// starts is taken as it stands (startsKnown) or found on the thread and reported when true.
class NetlinkReachability : public Reachability {
public:
    NetlinkReachability(uint32_t groups, bool startsKnown) : groups_(groups), startsKnown_(startsKnown) {}
    ~NetlinkReachability() override { stopWatching(); }

    bool startNotifier() override {
        std::lock_guard<std::mutex> guard(lock_);
        if (thread_.joinable()) return true;
        const int netlink = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (netlink < 0) return false;
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = groups_;
        const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0 || ::bind(netlink, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(netlink);
            if (wake >= 0) ::close(wake);
            return false;
        }
        netlink_ = netlink;
        wake_ = wake;
        // The answer when the watch starts; only changes from it are reported.
        if (startsKnown_) publish(evaluate());
        thread_ = std::thread([this] { watch(); });
        return true;
    }

    void stopNotifier() override { stopWatching(); }

protected:
    // The answer now; on the watch thread, or on the caller's for isReachable().
    virtual bool evaluate() const = 0;
    // The latest answer of the running watch; none before its first one or when not watching.
    std::optional<bool> watched() const {
        const int value = answer_.load();
        return value < 0 ? std::nullopt : std::optional<bool>(value == 1);
    }

private:
    void publish(bool reachable) { answer_.store(reachable ? 1 : 0); }

    void stopWatching() {
        std::lock_guard<std::mutex> guard(lock_);
        if (!thread_.joinable()) return;
        const uint64_t one = 1;
        while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
        ::close(netlink_);
        ::close(wake_);
        netlink_ = wake_ = -1;
        answer_.store(-1);
    }

    void watch() {
        pthread_setname_np(pthread_self(), "Reachability");
        if (!startsKnown_) {
            const bool reachable = evaluate();
            publish(reachable);
            if (reachable) report(true);
        }
        pollfd entries[2] = {{netlink_, POLLIN, 0}, {wake_, POLLIN, 0}};
        for (;;) {
            entries[0].revents = entries[1].revents = 0;
            if (::poll(entries, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (entries[1].revents) return;
            if (!entries[0].revents) continue;
            // The messages only say that something changed: drain them and look again.
            char buffer[8192];
            for (;;) {
                const ssize_t length = ::recv(netlink_, buffer, sizeof buffer, MSG_DONTWAIT);
                if (length > 0 || (length < 0 && (errno == EINTR || errno == ENOBUFS))) continue;
                break;
            }
            const bool reachable = evaluate();
            if (reachable == (answer_.load() == 1)) continue;
            publish(reachable);
            report(reachable);
        }
    }

    const uint32_t groups_;
    const bool startsKnown_;
    std::mutex lock_;
    std::thread thread_;
    int netlink_ = -1;
    int wake_ = -1;
    // -1 until the watch has an answer, then 0 or 1; written by the watch (and its start).
    std::atomic<int> answer_{-1};
};

class LocalNetworkReachability final : public NetlinkReachability {
public:
    LocalNetworkReachability() : NetlinkReachability(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR, true) {}
    ~LocalNetworkReachability() override { stopNotifier(); }
    bool isReachable() const override { return evaluate(); }

private:
    bool evaluate() const override { return systemIsReachable(); }
};

// Resolving may wait on the network, so the watch thread does it: while the watch runs,
// isReachable() gives the watch's latest answer (false until its first).
class HostReachability final : public NetlinkReachability {
public:
    explicit HostReachability(std::string hostName)
        : NetlinkReachability(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                                  RTMGRP_IPV6_ROUTE,
                              false),
          hostName_(std::move(hostName)) {}
    ~HostReachability() override { stopNotifier(); }

    bool isReachable() const override {
        if (const auto answer = watched()) return *answer;
        return evaluate();
    }
    std::string hostName() const override { return hostName_; }

private:
    bool evaluate() const override { return hostIsRoutable(hostName_); }

    const std::string hostName_;
};

}  // namespace

namespace {

// An IPv4-mapped IPv6 address (a dual-stack socket's IPv4 peer) as the IPv4 address it is.
const sockaddr* plainAddress(const sockaddr* address, sockaddr_in& storage) {
    if (!address || address->sa_family != AF_INET6) return address;
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (!IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return address;
    storage = sockaddr_in{};
    storage.sin_family = AF_INET;
    std::memcpy(&storage.sin_addr, &in6->sin6_addr.s6_addr[12], sizeof storage.sin_addr);
    return reinterpret_cast<const sockaddr*>(&storage);
}

// The type of the kernel's route to the IPv4 or IPv6 address (RTN_UNICAST, RTN_LOCAL, ...), as
// "ip route get" asks; none without a route or an answer.
std::optional<unsigned> kernelRouteTypeTo(const sockaddr* address) {
    sockaddr_in mapped{};
    address = plainAddress(address, mapped);
    if (!address || (address->sa_family != AF_INET && address->sa_family != AF_INET6)) return std::nullopt;
    const bool v4 = address->sa_family == AF_INET;
    const void* bytes = v4 ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr)
                           : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    const size_t length = v4 ? sizeof(in_addr) : sizeof(in6_addr);

    struct {
        nlmsghdr header;
        rtmsg route;
        char attributes[RTA_SPACE(sizeof(in6_addr))];
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = uint8_t(address->sa_family);
    request.route.rtm_dst_len = uint8_t(length * 8);
    auto* destination = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
    destination->rta_type = RTA_DST;
    destination->rta_len = uint16_t(RTA_LENGTH(length));
    std::memcpy(RTA_DATA(destination), bytes, length);
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_LENGTH(length);

    const int netlink = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (netlink < 0) return std::nullopt;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<unsigned> type;
    if (::sendto(netlink, &request, request.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) == ssize_t(request.header.nlmsg_len)) {
        pollfd entry{netlink, POLLIN, 0};
        alignas(nlmsghdr) char buffer[8192];
        while (::poll(&entry, 1, kRouteReplyMillis) > 0) {
            sockaddr_nl from{};
            socklen_t fromLength = sizeof from;
            const ssize_t received = ::recvfrom(netlink, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (received <= 0) break;
            if (from.nl_pid != 0) continue;  // only the kernel answers
            bool answered = false;
            const size_t replyBytes = size_t(received);
            for (size_t offset = 0; offset + sizeof(nlmsghdr) <= replyBytes;) {
                const auto* header = reinterpret_cast<const nlmsghdr*>(buffer + offset);
                if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > replyBytes - offset) break;
                offset += NLMSG_ALIGN(header->nlmsg_len);
                if (header->nlmsg_seq != request.header.nlmsg_seq) continue;
                answered = true;
                if (header->nlmsg_type == RTM_NEWROUTE && header->nlmsg_len >= NLMSG_LENGTH(sizeof(rtmsg)))
                    type = static_cast<const rtmsg*>(NLMSG_DATA(header))->rtm_type;
                break;  // an NLMSG_ERROR (no route) or the route
            }
            if (answered) break;
        }
    }
    ::close(netlink);
    return type;
}

}  // namespace

bool kernelHasRouteTo(const sockaddr* address) {
    const auto type = kernelRouteTypeTo(address);
    return type && (*type == RTN_UNICAST || *type == RTN_LOCAL);
}

bool addressIsLocal(const sockaddr* address) {
    const auto type = kernelRouteTypeTo(address);
    return type && *type == RTN_LOCAL;
}

bool pathIsUp(const sockaddr* local, const sockaddr* peer) { return addressIsLocal(local) && kernelHasRouteTo(peer); }

bool hostIsRoutable(const std::string& hostName) {
    if (hostName.empty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(hostName.c_str(), nullptr, &hints, &list) != 0) return false;
    bool routed = false;
    for (const addrinfo* entry = list; entry && !routed; entry = entry->ai_next) routed = kernelHasRouteTo(entry->ai_addr);
    ::freeaddrinfo(list);
    return routed;
}

std::shared_ptr<Reachability> Reachability::reachabilityForLocalWiFi() {
    return std::make_shared<LocalNetworkReachability>();
}

std::shared_ptr<Reachability> Reachability::reachabilityWithHostName(std::string hostName) {
    return std::make_shared<HostReachability>(std::move(hostName));
}

bool FakeReachability::startNotifier() {
    std::lock_guard<std::mutex> guard(lock_);
    running_ = true;
    return true;
}

void FakeReachability::stopNotifier() {
    std::lock_guard<std::mutex> guard(lock_);
    running_ = false;
}

bool FakeReachability::isReachable() const {
    std::lock_guard<std::mutex> guard(lock_);
    return reachable_;
}

bool FakeReachability::isNotifierRunning() const {
    std::lock_guard<std::mutex> guard(lock_);
    return running_;
}

void FakeReachability::setReachable(bool reachable) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (reachable_ == reachable) return;
        reachable_ = reachable;
        if (!running_) return;
    }
    report(reachable);
}

}  // namespace Platform::Net
