#include <Platform/Net/Reachability.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

using Platform::Net::FakeReachability;
using Platform::Net::Reachability;

namespace {

struct Entry {
    int family;  // AF_INET, AF_INET6, AF_PACKET stand-in (0: no address)
    unsigned flags;
};

// Builds a linked ifaddrs list over storage owned by the fixture.
struct InterfaceList {
    explicit InterfaceList(const std::vector<Entry>& entries) : nodes(entries.size()), addresses(entries.size()) {
        for (size_t i = 0; i < entries.size(); ++i) {
            ifaddrs& node = nodes[i];
            std::memset(&node, 0, sizeof node);
            node.ifa_name = const_cast<char*>("if");
            node.ifa_flags = entries[i].flags;
            if (entries[i].family != 0) {
                addresses[i].ss_family = static_cast<sa_family_t>(entries[i].family);
                node.ifa_addr = reinterpret_cast<sockaddr*>(&addresses[i]);
            }
            node.ifa_next = i + 1 < entries.size() ? &nodes[i + 1] : nullptr;
        }
    }
    const ifaddrs* head() const { return nodes.empty() ? nullptr : &nodes[0]; }
    std::vector<ifaddrs> nodes;
    std::vector<sockaddr_storage> addresses;
};

}  // namespace

TEST(Reachability, InterfaceListNeedsAnUpRunningNonLoopbackIPInterface) {
    constexpr unsigned upRunning = IFF_UP | IFF_RUNNING;
    const struct {
        const char* what;
        std::vector<Entry> entries;
        bool reachable;
    } cases[] = {
        {"empty list", {}, false},
        {"loopback only", {{AF_INET, upRunning | IFF_LOOPBACK}, {AF_INET6, upRunning | IFF_LOOPBACK}}, false},
        {"IPv4 up and running", {{AF_INET, upRunning}}, true},
        {"IPv6 up and running", {{AF_INET6, upRunning}}, true},
        {"up but not running (no carrier)", {{AF_INET, IFF_UP}}, false},
        {"running but down", {{AF_INET, IFF_RUNNING}}, false},
        {"link-layer entry only", {{AF_PACKET, upRunning}}, false},
        {"no address", {{0, upRunning}}, false},
        {"loopback then a real one", {{AF_INET, upRunning | IFF_LOOPBACK}, {AF_INET6, upRunning}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InterfaceList list(c.entries);
        EXPECT_EQ(Platform::Net::interfaceListIsReachable(list.head()), c.reachable);
    }
}

TEST(Reachability, FakeReportsEachChangeOnceAndOnlyWhileItsNotifierRuns) {
    FakeReachability reachability(true);
    std::vector<bool> reports;
    reachability.setReachableBlock([&](Reachability&) { reports.push_back(true); });
    reachability.setUnreachableBlock([&](Reachability&) { reports.push_back(false); });

    reachability.setReachable(false);  // not started: stored, not reported
    EXPECT_FALSE(reachability.isReachable());
    EXPECT_TRUE(reports.empty());

    ASSERT_TRUE(reachability.startNotifier());
    reachability.setReachable(false);  // no change
    reachability.setReachable(true);
    reachability.setReachable(true);
    reachability.setReachable(false);
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));

    reachability.stopNotifier();
    reachability.setReachable(true);
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reachability.isReachable());
}

TEST(Reachability, SystemAnswerMatchesTheInterfaceListAndItsWatchStopsCleanly) {
    auto reachability = Reachability::reachabilityForLocalWiFi();
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    const bool expected = Platform::Net::interfaceListIsReachable(list);
    freeifaddrs(list);
    EXPECT_EQ(reachability->isReachable(), expected);

    // Starting twice keeps one watch; stopping joins it, and it can start again.
    EXPECT_TRUE(reachability->startNotifier());
    EXPECT_TRUE(reachability->startNotifier());
    reachability->stopNotifier();
    reachability->stopNotifier();
    EXPECT_TRUE(reachability->startNotifier());
    // The destructor stops the running watch.
}

// The host form resolves, then asks the kernel for a route: loopback names are reachable, a name
// that does not resolve is not; while watching, the first answer is reported when reachable.
TEST(Reachability, HostFormResolvesThenAsksForARoute) {
    const struct {
        const char* host;
        bool reachable;
    } cases[] = {
        {"127.0.0.1", true},
        {"localhost", true},
        {"relay-host.invalid", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto monitor = Reachability::reachabilityWithHostName(c.host);
        EXPECT_EQ(monitor->hostName(), c.host);
        EXPECT_EQ(monitor->isReachable(), c.reachable) << c.host;
        EXPECT_EQ(Platform::Net::hostIsRoutable(c.host), c.reachable) << c.host;
    }
    EXPECT_TRUE(Reachability::reachabilityForLocalWiFi()->hostName().empty());

    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_TRUE(Platform::Net::kernelHasRouteTo(reinterpret_cast<const sockaddr*>(&loopback)));
    sockaddr unknownFamily{};
    unknownFamily.sa_family = AF_UNIX;
    EXPECT_FALSE(Platform::Net::kernelHasRouteTo(&unknownFamily));
    EXPECT_FALSE(Platform::Net::kernelHasRouteTo(nullptr));

    auto watched = Reachability::reachabilityWithHostName("127.0.0.1");
    std::mutex lock;
    std::condition_variable changed;
    int reachableReports = 0, unreachableReports = 0;
    watched->setReachableBlock([&](Reachability&) {
        std::lock_guard guard(lock);
        ++reachableReports;
        changed.notify_all();
    });
    watched->setUnreachableBlock([&](Reachability&) {
        std::lock_guard guard(lock);
        ++unreachableReports;
        changed.notify_all();
    });
    if (!watched->startNotifier()) GTEST_SKIP() << "no route netlink socket";
    {
        std::unique_lock guard(lock);
        EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return reachableReports == 1; }));
        EXPECT_EQ(unreachableReports, 0);
    }
    EXPECT_TRUE(watched->isReachable());
    watched->stopNotifier();
}

// A connection's way: its local address must still be this machine's and its peer routable.
// Loopback keeps its connections with no other network; an address that no interface carries
// (here one of the documentation prefix) has no way; a dual-stack socket's IPv4-mapped address
// counts as the IPv4 address.
TEST(Reachability, APathNeedsALocalAddressAndARouteToThePeer) {
    const auto v4 = [](const char* text) {
        sockaddr_storage storage{};
        auto& in = reinterpret_cast<sockaddr_in&>(storage);
        in.sin_family = AF_INET;
        ::inet_pton(AF_INET, text, &in.sin_addr);
        return storage;
    };
    const auto v6 = [](const char* text) {
        sockaddr_storage storage{};
        auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
        in6.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, text, &in6.sin6_addr);
        return storage;
    };
    const auto at = [](const sockaddr_storage& storage) { return reinterpret_cast<const sockaddr*>(&storage); };
    const struct {
        const char* name;
        sockaddr_storage local, peer;
        bool localIsOurs, up;
    } cases[] = {
        {"loopback", v4("127.0.0.1"), v4("127.0.0.1"), true, true},
        {"all of 127/8 is local", v4("127.0.0.9"), v4("127.0.0.1"), true, true},
        {"IPv4-mapped loopback", v6("::ffff:127.0.0.1"), v6("::ffff:127.0.0.1"), true, true},
        {"a local address no interface carries", v4("192.0.2.213"), v4("127.0.0.1"), false, false},
        {"a mapped one", v6("::ffff:192.0.2.213"), v4("127.0.0.1"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Platform::Net::addressIsLocal(at(c.local)), c.localIsOurs);
        EXPECT_EQ(Platform::Net::pathIsUp(at(c.local), at(c.peer)), c.up);
    }
    EXPECT_FALSE(Platform::Net::pathIsUp(nullptr, at(cases[0].peer)));
    EXPECT_FALSE(Platform::Net::pathIsUp(at(cases[0].local), nullptr));
}
