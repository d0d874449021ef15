#include "HostTestSupport.h"

#include <QVTestSupport/VirtualTime.h>

#include <CorvexKit/QVConnectivityService.h>
#include <CorvexKit/QVHost.h>

#include <Platform/Base/Clock.h>
#include <Platform/Base/UserDefaults.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace host_test;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<QVRemoteHost> remoteNamed(const std::string& name) {
    auto remote = std::make_shared<QVRemoteHost>();
    remote->setName(name);
    return remote;
}

using VirtualClockScope = VirtualTime;

}  // namespace

// What the interfaces report about the peer reaches the delegate with the same peer and error.
TEST(QVHostDelegate, ValidationAndPairingOutcomesAreRelayed) {
    auto interface = std::make_shared<FakeInterface>(true);
    auto host = QVHost::hostWithInterfacesRole({interface}, QVPeerRoleServer);
    EventLog events;
    auto delegate = std::make_shared<RecordingHostDelegate>(events);
    host->setDelegate(delegate);
    host->interfaceDidValidateRemoteHost(*interface, remoteNamed("pad"));
    EXPECT_FALSE(host->interfaceDidFailToValidateRemoteHostError(
        *interface, remoteNamed("old"), QVError{QVSessionErrorDomain, 777777, "mismatch"}, [] {}));
    host->interfaceRemoteHostCancelledPairing(*interface, remoteNamed("gone"));
    host->interfaceRemoteHostDeniedPairing(*interface, remoteNamed("shy"));
    EXPECT_EQ(events.snapshot(), (std::vector<std::string>{"willConnect pad", "failedValidation old 777777",
                                                           "cancelledPairing gone", "deniedPairing shy on fake-net"}));
}

// Client role: a network interface still pairing 1.0 s after entering the state has the
// delegate told; a pairing that moved on, a USB interface or the server role tell nobody.
TEST(QVHostDelegate, PairingThatTakesLongIsReportedToTheClientOnly) {
    struct Case {
        int64_t role;
        bool net;
        bool movesOn;
        bool reported;
    };
    const Case cases[] = {
        {QVPeerRoleClient, true, false, true},
        {QVPeerRoleClient, true, true, false},
        {QVPeerRoleClient, false, false, false},
        {QVPeerRoleServer, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.role << c.net << c.movesOn);
        VirtualClockScope time;
        auto interface = std::make_shared<FakeInterface>(c.net);
        auto host = QVHost::hostWithInterfacesRole({interface}, c.role);
        EventLog events;
        auto delegate = std::make_shared<RecordingHostDelegate>(events);
        host->setDelegate(delegate);
        auto session = std::make_shared<LoopbackSession>(c.role, nullptr, nullptr);
        session->setRemoteHost(remoteNamed("mac"));
        interface->setConnectionStateForSession(QVSessionPairingState, session);
        drainMain();
        time.clock->advance(999ms);
        drainMain();
        if (c.movesOn) interface->setConnectionStateForSession(QVSessionSettingUpState, session);
        EXPECT_TRUE(events.snapshot().empty());
        time.clock->advance(1ms);
        drainMain();
        EXPECT_EQ(events.count("pendingPairing mac"), c.reported ? 1u : 0u);
        EXPECT_EQ(events.snapshot().size(), c.reported ? 1u : 0u);
    }
}

// The connectivity service takes up the last server interfaces info in the client role only,
// and only when it is at most 8 hours old and well formed.
TEST(QVConnectivityService, RestoresARecentServerInterfacesInfoInTheClientRole) {
    using Platform::Plist::Dictionary;
    using Platform::Plist::Value;
    VirtualClockScope time;
    const double now = time.clock->absoluteTime();
    const Dictionary good{{"ipv4", Value(Dictionary{{"eth0", Value("192.168.1.2")}})}};
    const Dictionary bad{{"ipv4", Value("192.168.1.2")}};
    struct Case {
        int64_t role;
        double age;
        Dictionary payload;
        bool restored;
    };
    const Case cases[] = {
        {QVPeerRoleClient, 100, good, true},    {QVPeerRoleClient, 28800, good, true},
        {QVPeerRoleClient, 28801, good, false}, {QVPeerRoleClient, 100, bad, false},
        {QVPeerRoleServer, 100, good, false},
    };
    auto& defaults = Platform::UserDefaults::standard();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.role << " " << c.age);
        defaults.setObjectForKey(Value::date(now - c.age), QVConnectivityServerInterfacesDateKey);
        defaults.setObjectForKey(Value(c.payload), QVConnectivityServerInterfacesInfoKey);
        auto interface = std::make_shared<FakeInterface>(true);
        auto host = QVHost::hostWithInterfacesRole({interface}, c.role);
        auto restored = host->connectivityService()->serverInterfacesInfo();
        EXPECT_EQ(restored.has_value(), c.restored);
        if (c.restored) {
            EXPECT_EQ(*restored, good);
        }
    }
    defaults.removeObjectForKey(QVConnectivityServerInterfacesDateKey);
    defaults.removeObjectForKey(QVConnectivityServerInterfacesInfoKey);

    auto interface = std::make_shared<FakeInterface>(true);
    auto server = QVHost::hostWithInterfacesRole({interface}, QVPeerRoleServer);
    LogCapture log;
    server->restorePreviousSessionIfNeeded();
    EXPECT_TRUE(log.containsLine("Assertion failure", "client call only"));
}
