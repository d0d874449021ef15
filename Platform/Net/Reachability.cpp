#include "Reachability.h"

#include <ifaddrs.h>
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

class SystemReachability final : public Reachability {
public:
    ~SystemReachability() override { stopNotifier(); }

    bool isReachable() const override { return systemIsReachable(); }

    bool startNotifier() override {
        std::lock_guard<std::mutex> guard(lock_);
        if (thread_.joinable()) return true;
        const int netlink = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (netlink < 0) return false;
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
        const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0 || ::bind(netlink, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(netlink);
            if (wake >= 0) ::close(wake);
            return false;
        }
        netlink_ = netlink;
        wake_ = wake;
        // The answer when the watch starts; only changes from it are reported.
        last_ = systemIsReachable();
        thread_ = std::thread([this] { watch(); });
        return true;
    }

    void stopNotifier() override {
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
    }

private:
    void watch() {
        pthread_setname_np(pthread_self(), "Reachability");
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
            const bool reachable = systemIsReachable();
            if (reachable == last_) continue;
            last_ = reachable;
            report(reachable);
        }
    }

    std::mutex lock_;
    std::thread thread_;
    int netlink_ = -1;
    int wake_ = -1;
    // Only the watch thread reads and writes it once started.
    bool last_ = false;
};

}  // namespace

std::shared_ptr<Reachability> Reachability::reachabilityForLocalWiFi() { return std::make_shared<SystemReachability>(); }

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
