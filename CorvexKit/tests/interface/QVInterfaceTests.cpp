#include "../buffers/LogCapture.h"
#include "InterfaceTestSupport.h"

#include <CorvexKit/QVInterface.h>
#include <CorvexKit/QVPairingGate.h>

#include <QVTestSupport/VirtualTime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <utility>

namespace {

// Counts the end-of-last-session hook.
class CountingInterface : public QVInterface {
public:
    void noSessions() override {
        ++noSessionsCalls;
        QVInterface::noSessions();
    }
    std::atomic<int> noSessionsCalls{0};
};

struct InterfaceFixture : ::testing::Test {
    void SetUp() override {
        drainMainLoop();
        interface->setDelegate(delegate);
    }
    void TearDown() override {
        interface->setEnabled(false);
        drainMainLoop();
    }
    std::shared_ptr<FakeSession> addedSession() {
        auto session = std::make_shared<FakeSession>();
        EXPECT_TRUE(interface->addSession(session));
        return session;
    }

    std::shared_ptr<CountingInterface> interface = std::make_shared<CountingInterface>();
    std::shared_ptr<RecordingInterfaceDelegate> delegate = std::make_shared<RecordingInterfaceDelegate>();
};

}  // namespace

TEST_F(InterfaceFixture, StartsDisabledNamedAfterItsClass) {
    EXPECT_FALSE(interface->isEnabled());
    EXPECT_EQ(interface->name(), "QVInterface");
    EXPECT_EQ(interface->numberOfSessions(), 0u);
    EXPECT_EQ(interface->activeSession(), nullptr);
    EXPECT_EQ(interface->connectionState(), QVSessionZeroState);
}

TEST_F(InterfaceFixture, ADisabledInterfaceCancelsTheSessionItIsGivenWithoutAdoptingIt) {
    auto session = std::make_shared<FakeSession>();
    LogCapture log;
    EXPECT_FALSE(interface->addSession(session));
    EXPECT_TRUE(session->isCancelled());
    EXPECT_EQ(session->delegate(), nullptr);
    EXPECT_EQ(log.count("Trying to add a session (" + session->description() + ") to a disabled interface"), 1);
    drainMainLoop();
    EXPECT_EQ(interface->numberOfSessions(), 0u);
    EXPECT_TRUE(delegate->events.empty());
    EXPECT_TRUE(delegate->states.empty());
    EXPECT_EQ(interface->noSessionsCalls.load(), 0);
}

TEST_F(InterfaceFixture, SessionsThatCannotBeginAreNotKept) {
    interface->setEnabled(true);
    LogCapture log;
    EXPECT_FALSE(interface->addSession(nullptr));
    EXPECT_EQ(log.count("session is nil"), 1);
    EXPECT_FALSE(interface->addSession(std::make_shared<FakeSession>(false)));
    EXPECT_EQ(log.count("Failed to start server session"), 1);
    // A session that was begun already refuses a second begin.
    auto session = addedSession();
    EXPECT_FALSE(interface->addSession(session));
    EXPECT_EQ(interface->numberOfSessions(), 1u);
}

TEST_F(InterfaceFixture, ABootstrapThatEndsBeforeAddSessionReturnsLeavesNoSessionBehind) {
    interface->setEnabled(true);
    auto session = std::make_shared<FakeSession>();
    // The bootstrap fails at once and its notice is handled before the adding thread goes on.
    session->onBegin = [](FakeSession& self) {
        self.cancel();
        drainMainLoop();
    };
    EXPECT_TRUE(interface->addSession(session));
    drainMainLoop();
    EXPECT_EQ(interface->numberOfSessions(), 0u);
    EXPECT_EQ(interface->noSessionsCalls.load(), 1);
}

TEST_F(InterfaceFixture, NoSessionAddedFromAnotherThreadOutlivesDisabling) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> calls{0};
    std::thread adder([&] {
        while (!stop.load()) {
            interface->addSession(std::make_shared<FakeSession>());
            ++calls;
        }
    });
    for (int round = 0; round < 100; ++round) {
        interface->setEnabled(true);
        std::this_thread::yield();
        interface->setEnabled(false);
        // Once a call that began after disabling has returned, none that saw the interface
        // enabled is still under way.
        const uint64_t seen = calls.load();
        while (calls.load() < seen + 2) std::this_thread::yield();
        ASSERT_EQ(interface->numberOfSessions(), 0u) << "round " << round;
    }
    stop.store(true);
    adder.join();
    drainMainLoop();
    EXPECT_EQ(interface->numberOfSessions(), 0u);
}

TEST_F(InterfaceFixture, FirstSuccessIsElectedTheSecondIsCancelledAndTheHostHearsBoth) {
    interface->setEnabled(true);
    auto first = addedSession();
    auto second = addedSession();
    auto observation = interface->addObserverForKey("activeSession", [&](const std::string&) {});
    // Both finished their bootstrap: their success tasks run one after the other.
    interface->sessionDidSucceed(*first);
    EXPECT_EQ(interface->activeSession(), first);
    EXPECT_TRUE(second->isCancelled());
    EXPECT_EQ(interface->numberOfSessions(), 1u);
    interface->sessionDidSucceed(*second);
    EXPECT_EQ(interface->activeSession(), first);
    EXPECT_FALSE(first->isCancelled());
    drainMainLoop();  // the second's cancellation notice
    EXPECT_EQ(delegate->count("connect"), 2);
    EXPECT_EQ(delegate->activeAtConnect, (std::vector<std::shared_ptr<QVSession>>{first, first}));
    EXPECT_EQ(delegate->count("disconnect"), 0);
    EXPECT_EQ(interface->numberOfSessions(), 1u);
    EXPECT_EQ(interface->noSessionsCalls.load(), 0);
}

TEST_F(InterfaceFixture, ASessionCancelledBeforeItsSuccessTaskRunsIsNotElected) {
    interface->setEnabled(true);
    auto session = addedSession();
    session->cancel();  // after the bootstrap's last check; its notice is queued
    interface->sessionDidSucceed(*session);
    EXPECT_EQ(interface->activeSession(), nullptr);
    EXPECT_EQ(delegate->count("connect"), 0);
    drainMainLoop();
    EXPECT_EQ(interface->numberOfSessions(), 0u);
    EXPECT_EQ(interface->noSessionsCalls.load(), 1);
    EXPECT_EQ(delegate->count("disconnect"), 0);
}

TEST_F(InterfaceFixture, ACancelledPairingIsReportedExactlyOnce) {
    interface->setEnabled(true);
    auto pairing = addedSession();
    auto quiet = addedSession();
    pairing->setPairing(true);
    pairing->cancel();
    pairing->cancel();
    quiet->cancel();
    drainMainLoop();
    EXPECT_EQ(delegate->count("cancelledPairing"), 1);
    ASSERT_EQ(delegate->cancelledPairingHosts.size(), 1u);
    EXPECT_EQ(delegate->cancelledPairingHosts[0], pairing->remoteHost());
    EXPECT_EQ(interface->numberOfSessions(), 0u);
    EXPECT_EQ(interface->noSessionsCalls.load(), 1);
}

TEST_F(InterfaceFixture, RemovingTheActiveSessionDisconnectsOnceAndEndsTheLastSessionOnce) {
    interface->setEnabled(true);
    auto session = addedSession();
    interface->sessionDidSucceed(*session);
    drainMainLoop();
    int announcements = 0;
    auto observation = interface->addObserverForKey("activeSession", [&](const std::string&) {
        ++announcements;
        EXPECT_EQ(interface->activeSession(), nullptr);
    });
    interface->removeSession(session);
    EXPECT_EQ(announcements, 1);
    EXPECT_TRUE(session->isCancelled());
    EXPECT_EQ(interface->noSessionsCalls.load(), 1);
    // The session's own cancellation notice arrives afterwards and changes nothing.
    drainMainLoop();
    EXPECT_EQ(delegate->count("disconnect"), 1);
    EXPECT_EQ(interface->noSessionsCalls.load(), 1);
    EXPECT_EQ(interface->connectionState(), QVSessionZeroState);
    EXPECT_EQ(interface->connectionStateSession(), nullptr);
}

TEST_F(InterfaceFixture, DisablingCancelsEverySessionAndDisconnectsTheActiveOne) {
    interface->setEnabled(true);
    auto active = addedSession();
    interface->sessionDidSucceed(*active);
    auto newcomer = addedSession();
    EXPECT_EQ(interface->numberOfSessions(), 2u);
    interface->setEnabled(false);
    EXPECT_TRUE(active->isCancelled());
    EXPECT_TRUE(newcomer->isCancelled());
    EXPECT_EQ(interface->numberOfSessions(), 0u);
    EXPECT_EQ(interface->activeSession(), nullptr);
    drainMainLoop();
    EXPECT_EQ(delegate->count("disconnect"), 1);
    EXPECT_EQ(interface->noSessionsCalls.load(), 1);
}

TEST_F(InterfaceFixture, ConnectionStateFollowsTheLeadingSessionAndAnyOtherSessionTakesOver) {
    interface->setEnabled(true);
    auto a = addedSession();
    auto b = addedSession();
    const struct {
        std::shared_ptr<FakeSession> reporter;
        int64_t state;
        int64_t expectedState;
        std::shared_ptr<FakeSession> expectedSession;
    } steps[] = {
        {a, QVSessionConnectingState, QVSessionConnectingState, a},
        {a, QVSessionPairingState, QVSessionPairingState, a},
        {a, QVSessionConnectingState, QVSessionPairingState, a},  // lower, same session: ignored
        {a, QVSessionPairingState, QVSessionPairingState, a},     // equal: ignored
        {b, QVSessionConnectingState, QVSessionConnectingState, b},  // another session, even lower
        {a, QVSessionConnectingState, QVSessionConnectingState, a},  // and back
    };
    for (const auto& step : steps) {
        interface->sessionStateDidChange(*step.reporter, step.state);
        EXPECT_EQ(interface->connectionState(), step.expectedState);
        EXPECT_EQ(interface->connectionStateSession(), step.expectedSession);
    }
    drainMainLoop();
    EXPECT_EQ(delegate->states,
              (std::vector<int64_t>{QVSessionConnectingState, QVSessionPairingState, QVSessionConnectingState,
                                    QVSessionConnectingState}));
}

TEST_F(InterfaceFixture, APairingQuestionNobodyHandlesIsAnsweredNo) {
    interface->setEnabled(true);
    auto session = addedSession();
    std::optional<bool> answer;
    // A delegate without a pairing handler: answered on the main loop, once.
    EXPECT_TRUE(interface->sessionPairToRemoteHostCompletionBlock(*session, session->remoteHost(),
                                                                  [&](bool accept) { answer = accept; }));
    drainMainLoop();
    EXPECT_EQ(delegate->count("pair"), 1);
    EXPECT_EQ(answer, std::optional<bool>(false));
    // No delegate at all: answered at once, on the asking thread.
    interface->setDelegate({});
    answer.reset();
    EXPECT_TRUE(interface->sessionPairToRemoteHostCompletionBlock(*session, session->remoteHost(),
                                                                  [&](bool accept) { answer = accept; }));
    EXPECT_EQ(answer, std::optional<bool>(false));
}

TEST_F(InterfaceFixture, APairingHandlerGetsTheQuestionAndItsAnswerIsPassedBack) {
    auto handler = std::make_shared<RecordingInterfaceDelegate>(true);
    interface->setDelegate(handler);
    interface->setEnabled(true);
    auto session = addedSession();
    std::optional<bool> answer;
    EXPECT_TRUE(interface->sessionPairToRemoteHostCompletionBlock(*session, session->remoteHost(),
                                                                  [&](bool accept) { answer = accept; }));
    EXPECT_EQ(handler->count("pair"), 0);  // moved to the main loop
    drainMainLoop();
    ASSERT_TRUE(handler->pendingCompletion);
    EXPECT_EQ(handler->pairingHost, session->remoteHost());
    EXPECT_FALSE(answer.has_value());
    handler->pendingCompletion(false);
    EXPECT_EQ(answer, std::optional<bool>(false));
}

TEST_F(InterfaceFixture, ValidationAndDenialNoticesReachTheDelegate) {
    interface->setEnabled(true);
    auto session = addedSession();
    interface->sessionDidValidateRemoteHost(*session, session->remoteHost());
    interface->sessionDidFailToValidateRemoteHostError(*session, session->remoteHost(),
                                                       QVError{"QVSession", 888888, "Invalid info.plist identity"});
    interface->sessionRemoteHostDeniedPairing(*session, session->remoteHost());
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"validated", "failedValidation:888888"}));
    drainMainLoop();
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"validated", "failedValidation:888888", "deniedPairing"}));
}

// A failed validation shows an alert a stranger can cause at will: it takes the pairing gate's
// one open question while on show, and its address cools down once it is dismissed.
TEST_F(InterfaceFixture, AValidationFailureOnShowHoldsThePairingGateUntilDismissed) {
    VirtualTime time;
    auto handler = std::make_shared<RecordingInterfaceDelegate>(true);
    handler->showsValidationFailures = true;
    interface->setDelegate(handler);
    interface->setEnabled(true);
    auto failing = addedSession();
    auto asking = addedSession();
    const QVError edition{"QVSession", 888888, "Invalid info.plist identity"};
    interface->sessionDidFailToValidateRemoteHostError(*failing, failing->remoteHost(), edition);
    ASSERT_TRUE(handler->pendingDismissal);
    time.advance(QVPairingGate::questionSpacing * 2);

    // On show: another failure is dropped, a pairing question is answered NO without being asked.
    LogCapture log;
    interface->sessionDidFailToValidateRemoteHostError(*failing, failing->remoteHost(), edition);
    std::optional<bool> answer;
    interface->sessionPairToRemoteHostCompletionBlock(*asking, asking->remoteHost(), [&](bool accept) { answer = accept; });
    drainMainLoop();
    EXPECT_EQ(handler->count("failedValidation:888888"), 1);
    EXPECT_EQ(handler->count("pair"), 0);
    EXPECT_EQ(answer, std::optional<bool>(false));
    EXPECT_EQ(log.count("Validation failure not shown (another question is open): (unknown)"), 1);

    // Dismissed: the address (the fake sessions share one) cools down, then may be asked again.
    std::exchange(handler->pendingDismissal, nullptr)();
    time.advance(QVPairingGate::firstCoolDown - std::chrono::seconds(1));
    interface->sessionPairToRemoteHostCompletionBlock(*asking, asking->remoteHost(), [](bool) {});
    drainMainLoop();
    EXPECT_EQ(handler->count("pair"), 0);
    time.advance(std::chrono::seconds(1));
    interface->sessionPairToRemoteHostCompletionBlock(*asking, asking->remoteHost(), [](bool) {});
    drainMainLoop();
    EXPECT_EQ(handler->count("pair"), 1);
}

TEST_F(InterfaceFixture, SetUpFailuresAPeerCanRepeatAreThrottled) {
    interface->setEnabled(true);
    auto session = addedSession();
    const QVError error{"QVSession", 3, "dgramPort is nil"};
    LogCapture log;
    for (int i = 0; i < 100; ++i) interface->sessionDidFailToSetup(*session, error);
    const int lines = log.count("err: " + qvDescription(error));
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 10);
}

TEST_F(InterfaceFixture, ElectingNothingChangesNothing) {
    interface->setEnabled(true);
    auto session = addedSession();
    LogCapture log;
    interface->setActiveSession(nullptr);
    EXPECT_EQ(log.count("session is nil, use -removeSession instead"), 1);
    EXPECT_EQ(interface->activeSession(), nullptr);
    EXPECT_EQ(interface->numberOfSessions(), 1u);
    EXPECT_FALSE(session->isCancelled());
}
