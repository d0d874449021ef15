#include <Platform/Base/RunLoop.h>
#include <Platform/Net/NetServiceBrowser.h>

#include "NetServiceTestRecorder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

using namespace Platform::Net;

namespace {

constexpr long kInProgress = static_cast<long>(NetServiceErrorCode::activityInProgress);
constexpr long kBadArgument = static_cast<long>(NetServiceErrorCode::badArgument);
constexpr long kTimeout = static_cast<long>(NetServiceErrorCode::timeout);

class NetServiceMemory : public ::testing::Test {
protected:
    void SetUp() override { setNetServiceBackend(NetServiceBackend::memory); }
    void TearDown() override { setNetServiceBackend(std::nullopt); }

    std::unique_ptr<NetService> makeService(const std::string& name, int port,
                                            const std::string& type = "_Quillon._tcp") {
        auto service = std::make_unique<NetService>("", type, name, port);
        service->setDelegate(recorder);
        return service;
    }
    std::unique_ptr<NetServiceBrowser> makeBrowser(const std::shared_ptr<NetServiceRecorder>& delegate) {
        auto browser = std::make_unique<NetServiceBrowser>();
        browser->setDelegate(delegate);
        return browser;
    }

    std::shared_ptr<NetServiceRecorder> recorder = std::make_shared<NetServiceRecorder>();
};

std::vector<std::string> list(std::initializer_list<std::string> items) { return items; }

}  // namespace

TEST_F(NetServiceMemory, PublishedServiceIsFoundAndResolvedWithPortAndRecord) {
    auto service = makeService("Quillon", 44555);
    ASSERT_TRUE(service->setTXTRecordData({{"CorvexProtocolVersion", {'1', '0', '0', '5'}}}));
    service->publish();
    EXPECT_EQ(recorder->take(), list({"published Quillon"}));
    EXPECT_EQ(service->domain(), "local.");

    auto tablet = std::make_shared<NetServiceRecorder>();
    auto browser = makeBrowser(tablet);
    browser->searchForServicesOfTypeInDomain("_Quillon._tcp", "local.");
    EXPECT_EQ(tablet->take(), list({"found Quillon"}));
    auto found = tablet->found("Quillon");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->port(), -1);

    found->setDelegate(tablet);
    found->resolveWithTimeout(std::chrono::seconds(5));
    EXPECT_EQ(tablet->take(), list({"resolved Quillon"}));
    EXPECT_EQ(found->port(), 44555);
    EXPECT_EQ(found->TXTRecordData(), (TXTRecord{{"CorvexProtocolVersion", {'1', '0', '0', '5'}}}));
    const auto addresses = found->addresses();
    ASSERT_EQ(addresses.size(), 2u);
    expectLoopbackIPv4(addresses[0], 44555);
    ASSERT_EQ(addresses[1].size(), sizeof(sockaddr_in6));
    sockaddr_in6 v6;
    std::memcpy(&v6, addresses[1].data(), sizeof v6);
    EXPECT_EQ(v6.sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(v6.sin6_port), 44555);
    EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr));
}

TEST_F(NetServiceMemory, ARecordSetWhilePublishedIsWhatResolvingFinds) {
    auto service = makeService("Quillon", 44555);
    service->publish();
    ASSERT_TRUE(service->setTXTRecordData({{"CorvexProtocolVersion", {'1', '0', '0', '3'}}}));
    EXPECT_FALSE(service->setTXTRecordData({{"", {'x'}}}));
    NetService remote("local.", "_Quillon._tcp", "quillon");
    remote.setDelegate(recorder);
    remote.resolveWithTimeout(std::chrono::seconds(1));
    EXPECT_EQ(remote.TXTRecordData(), (TXTRecord{{"CorvexProtocolVersion", {'1', '0', '0', '3'}}}));
}

TEST_F(NetServiceMemory, BrowsersSeeServicesComeAndGoOfTheirTypeOnly) {
    auto tablet = std::make_shared<NetServiceRecorder>();
    auto before = makeService("Before", 1);
    before->publish();
    auto browser = makeBrowser(tablet);
    auto first = makeService("Zulu", 2);
    first->publish();
    browser->searchForServicesOfTypeInDomain("_Quillon._tcp", "");
    // What is already there comes in name order, as one batch.
    EXPECT_EQ(tablet->take(), list({"found Before +", "found Zulu"}));

    auto other = makeService("Other", 3, "_NexelView._tcp");
    other->publish();
    auto later = makeService("Later", 4);
    later->publish();
    EXPECT_EQ(tablet->take(), list({"found Later"}));

    first->stop();
    later.reset();  // destroying a published service withdraws it
    EXPECT_EQ(tablet->take(), list({"removed Zulu", "removed Later"}));

    browser->searchForServicesOfTypeInDomain("_Quillon._tcp", "");
    browser->stop();
    browser->stop();
    EXPECT_EQ(tablet->take(), list({"not searched " + std::to_string(kInProgress), "search stopped"}));
    before->stop();
    EXPECT_TRUE(tablet->take().empty()) << "a stopped browser hears nothing";
    EXPECT_EQ(recorder->take(), list({"published Before", "published Zulu", "published Other", "published Later",
                                      "stopped Zulu", "stopped Before"}));
}

TEST_F(NetServiceMemory, ATakenNameIsReplacedByAvahisAlternative) {
    auto first = makeService("Quillon", 1);
    auto second = makeService("quillon", 2);
    auto third = makeService("Quillon", 3);
    first->publish();
    second->publish();
    third->publish();
    EXPECT_EQ(recorder->take(), list({"published Quillon", "renamed quillon -> quillon #2", "published quillon #2",
                                      "renamed Quillon -> Quillon #3", "published Quillon #3"}));
    // The same name in another type is no collision.
    auto otherType = makeService("Quillon", 4, "_Quillon._udp");
    otherType->publish();
    EXPECT_EQ(recorder->take(), list({"published Quillon"}));
}

TEST_F(NetServiceMemory, RefusedRequestsReportWhy) {
    struct Case {
        const char* what;
        std::string name;
        std::string type;
        int port;
    };
    const std::vector<Case> cases = {
        {"empty name", "", "_Quillon._tcp", 1},
        {"name over 63 bytes", std::string(64, 'n'), "_Quillon._tcp", 1},
        {"type without underscore", "Mac", "Quillon._tcp", 1},
        {"type with another protocol", "Mac", "_Quillon._sctp", 1},
        {"type name over 15 bytes", "Mac", "_" + std::string(16, 'q') + "._tcp", 1},
        {"port over 16 bits", "Mac", "_Quillon._tcp", 65536},
        {"service to resolve, not to publish", "Mac", "_Quillon._tcp", -1},
    };
    for (const auto& c : cases) {
        auto service = makeService(c.name, c.port, c.type);
        service->publish();
        EXPECT_EQ(recorder->take(), std::vector<std::string>{"not published " + c.name + " " + std::to_string(kBadArgument)})
            << c.what;
    }
    auto service = makeService("Mac", 1);
    service->publish();
    service->publish();
    EXPECT_EQ(recorder->take(), list({"published Mac", "not published Mac " + std::to_string(kInProgress)}));

    NetService missing("", "_Quillon._tcp", "Nobody");
    missing.setDelegate(recorder);
    missing.resolveWithTimeout(std::chrono::seconds(1));
    EXPECT_EQ(recorder->take(), std::vector<std::string>{"not resolved Nobody " + std::to_string(kTimeout)});
    EXPECT_TRUE(missing.addresses().empty());

    auto tablet = std::make_shared<NetServiceRecorder>();
    auto browser = makeBrowser(tablet);
    browser->searchForServicesOfTypeInDomain("Quillon", "");
    EXPECT_EQ(tablet->take(), std::vector<std::string>{"not searched " + std::to_string(kBadArgument)});
}

TEST_F(NetServiceMemory, CallbacksGoToTheDelegateRunLoopAndNotToADestroyedService) {
    auto& loop = Platform::RunLoop::main();
    auto service = makeService("Mac", 1);
    service->setDelegateRunLoop(&loop);
    service->publish();
    EXPECT_TRUE(recorder->events().empty()) << "posted, not called inside publish()";
    loop.runFor(std::chrono::nanoseconds(0));
    EXPECT_EQ(recorder->take(), list({"published Mac"}));

    service->stop();
    service.reset();
    loop.runFor(std::chrono::nanoseconds(0));
    EXPECT_TRUE(recorder->events().empty()) << "the stop callback of a destroyed service is dropped";

    // The delegate is held weakly.
    auto weak = std::weak_ptr<NetServiceRecorder>(recorder);
    auto other = makeService("Other", 2);
    recorder.reset();
    EXPECT_TRUE(weak.expired());
    other->publish();
}
