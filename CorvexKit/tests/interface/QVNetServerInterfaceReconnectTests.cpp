#include "../runtime/TransportTestSupport.h"
#include "InterfaceTestSupport.h"

#include <QVTestSupport/QVTestNetClientInterface.h>

#include <CorvexKit/QVNetServerInterface.h>
#include <CorvexKit/QVSuperSocket.h>
#include <CorvexKit/QVWriteData.h>

#include <Platform/Net/NetService.h>
#include <Platform/Net/Reachability.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

bool established(const std::shared_ptr<QVNetServerInterface>& mac, const std::shared_ptr<QVTestNetClientInterface>& tablet) {
    auto session = mac->activeSession();
    auto tabletSession = tablet->activeSession();
    return session && session->state() == QVSessionEstablishedState && session->superSocket() && tabletSession &&
           tabletSession->state() == QVSessionEstablishedState && tabletSession->superSocket();
}

}  // namespace

// The keep-alive cancels a session on the main loop while the session's receive thread is still
// handling what it read: the main loop goes on, and the tablet's reconnect is taken at once.
TEST(QVNetServerInterfaceReconnect, ASessionCancelledWhileItsHandlerIsBusyLetsTheTabletReconnectAtOnce) {
    Platform::Net::setNetServiceBackend(Platform::Net::NetServiceBackend::memory);
    drainMainLoop();
    auto mac = QVNetServerInterface::initWithPortServiceName(0, "QVTestMac");
    ASSERT_NE(mac, nullptr);
    auto reachability = std::make_shared<Platform::Net::FakeReachability>(true);
    mac->setReachabilityFactory([reachability] { return reachability; });
    auto delegate = RecordingInterfaceDelegate::acceptingPairing();
    mac->setDelegate(delegate);
    mac->setEnabled(true);
    const uint16_t port = mac->listenerSocket()->localPort();

    auto tablet = std::make_shared<QVTestNetClientInterface>();
    tablet->setEnabled(true);
    ASSERT_TRUE(tablet->connectToPort(port));
    ASSERT_TRUE(runMainLoopUntil([&] { return established(mac, tablet); }));

    transport_test::BlockingHandler handler(15s);
    auto target = std::make_shared<int>(0);
    auto first = mac->activeSession();
    first->superSocket()->streamRunTime()->setReceiverTargetForChannelReceiveSelectorLossSelector(
        target, 5, [&](QVSocketRunTime&, QVReceivedMessages, uint8_t, uint8_t) { handler.handle(); }, nullptr);
    const uint8_t byte = 1;
    tablet->activeSession()->superSocket()->streamRunTime()->sendMessageChannelTypeIDError(
        QVWriteData::writeDataWithBytesLength(&byte, 1), 5, 0, 0);
    ASSERT_TRUE(runMainLoopUntil([&] { return handler.isEntered(); }));

    first->cancel();  // on the main thread, as the keep-alive timer does
    EXPECT_FALSE(handler.isReleased()) << "the cancel waited for the busy handler";
    // The tablet sees its session end and connects again; the Mac takes it while the old
    // session's handler is still busy.
    ASSERT_TRUE(runMainLoopUntil([&] { return mac->activeSession() != first && !tablet->activeSession(); }));
    ASSERT_TRUE(tablet->connectToPort(port));
    EXPECT_TRUE(runMainLoopUntil([&] { return established(mac, tablet) && mac->activeSession() != first; }));
    EXPECT_FALSE(handler.isReleased());

    handler.release();
    tablet->setEnabled(false);
    mac.reset();
    tablet.reset();
    EXPECT_TRUE(waitForNetSessionThreadsToEnd());
    drainMainLoop();
    Platform::Net::setNetServiceBackend(std::nullopt);
}
