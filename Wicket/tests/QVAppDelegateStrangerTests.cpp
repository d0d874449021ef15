// Strangers flooding the Mac's network interface with connections that present another edition:
// the edition alert comes through the pairing gate, at most one a gate's spacing, and its
// Download button only opens the page. A stranger reconnecting without pause leaves a few lines
// a minute in the log.
#include "AppDelegateFixture.h"

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexKit/QVConnectivityIdentity.h>
#include <CorvexKit/QVPairingGate.h>
#include <CorvexKit/QVSession.h>
#include <CorvexKit/QVSocket.h>
#include <CorvexKit/QVWriteData.h>
#include <CorvexKit/QVRemoteHost.h>
#include <CorvexFoundation/QVCrashReporterLog.h>
#include <QVTestSupport/VirtualTime.h>
#include <Platform/Workspace/RecordingWorkspaceBackend.h>
#include <Platform/Workspace/Workspace.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// A bundle identifier of a product this process does not accept.
std::string otherEdition() {
    for (const char* bundle : {QVIdentityVireoMacBundleID, QVIdentityOstraMacBundleID, QVIdentityNexelViewMacBundleID})
        if (!QVConnectivityIdentity::acceptsPeerIdentity(QVIdentity(), QVIdentityForBundleIdentifier(bundle)))
            return bundle;
    return {};
}

// One connection from the source address that presents that bundle identifier, held until the
// Mac ends it. False when it could not be made.
bool presentAnotherEdition(const std::string& source, uint16_t port, const std::string& bundle) {
    auto socket = QVSocket::streamSocketIPv4();
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!socket->bindToSockaddrError(reinterpret_cast<sockaddr*>(&from), sizeof from) ||
        !socket->connectToSockaddrTimeoutError(reinterpret_cast<sockaddr*>(&to), sizeof to, 2.0))
        return false;
    using Platform::Plist::Value;
    const Value info(Platform::Plist::Dictionary{{QVConnectivityVersionKey, Value(QVConnectivityVersionNumber)},
                                                 {QVHostNameKey, Value("stranger")},
                                                 {"CFBundleIdentifier", Value(bundle)}});
    if (!socket->sendMessageError(QVWriteData::writeDataWithPropertyList(info))) return false;
    for (int wait = 0; wait < 5; ++wait) {
        QVError error;
        if (!socket->recvMessageWithErrorTimeout(&error, 1.0) && error.code == QVSocketStreamDownError) break;
    }
    socket->close();
    return true;
}

}  // namespace

TEST_F(AppDelegateFixture, AStrangerFloodRaisesTheEditionAlertAtMostAtThePairingGatesRate) {
    const std::string bundle = otherEdition();
    ASSERT_FALSE(bundle.empty());
    auto workspace = std::make_shared<Platform::Workspace::RecordingWorkspaceBackend>();
    Platform::Workspace::setBackend(workspace);
    launchBooted();
    netInterface->setEnabled(true);

    // Strangers from many addresses, so that no address's cool-down holds them back.
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> stop{false};
    std::atomic<int> connections{0};
    std::vector<std::thread> strangers;
    const uint16_t mac = port();
    for (int group = 1; group <= 4; ++group) {
        strangers.emplace_back([&, group] {
            for (int n = 0; !stop; ++n) {
                const std::string source = "127.0." + std::to_string(group) + "." + std::to_string(2 + n % 250);
                if (presentAnotherEdition(source, mac, bundle)) ++connections;
            }
        });
    }
    // The user answers each alert with Download as soon as it shows, for a few seconds and at
    // least two alerts.
    const bool flooded = runMainLoopUntil(
        [&] {
            for (const auto& alert : ui->alerts)
                if (alert->open) alert->press(0);
            return std::chrono::steady_clock::now() - start >= std::chrono::seconds(4) && ui->alerts.size() >= 2;
        },
        std::chrono::seconds(60));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t alerts = ui->alerts.size();
    stop = true;
    for (auto& stranger : strangers) stranger.join();
    Platform::Workspace::setBackend(nullptr);

    std::printf("%zu edition alerts in %.1f s from %d connections\n", alerts, seconds, connections.load());
    ASSERT_TRUE(flooded) << alerts << " alerts, " << connections << " connections";
    EXPECT_LE(double(alerts), 1 + seconds / double(QVPairingGate::questionSpacing.count()));
    EXPECT_GT(connections.load(), int(alerts) * 3) << "not a flood";
    for (const auto& alert : ui->alerts) EXPECT_EQ(alert->spec.message, QVAlertText::key("serverVersionError/useVireo/title"));
    // Each Download opened the page, and none quit the program.
    EXPECT_EQ(workspace->openedURLs(), std::vector<std::string>(alerts, environment.topEditionDownloadURL));
    EXPECT_EQ(ui->count("terminate"), 0u);
}

// What the delegate logs for a stranger that reconnects without pause for ten minutes of the
// shared clock (44 connections a second, each told as about to connect and then cancelled in its
// pairing step): each kind of line a few times a minute, well under a megabyte in all, and still
// there every minute.
TEST_F(AppDelegateFixture, AStrangerReconnectingWithoutPauseLeavesAFewLinesAMinute) {
    launchBooted();
    VirtualTime time;
    auto stranger = std::make_shared<QVRemoteHost>();
    stranger->setName("stranger");
    using Platform::Plist::Value;
    stranger->setInfoDictionary({{QVDevicePlatformStringKey, Value("iPad8,1")}, {"CFBundleIdentifier", Value("x")}});
    constexpr int kPerSecond = 44;
    constexpr int kMinutes = 10;
    size_t lines = 0, bytes = 0;
    for (int minute = 0; minute < kMinutes; ++minute) {
        QVCrashReporterLogClear();
        for (int i = 0; i < kPerSecond * 60; ++i) {
            delegate->hostWillConnectToRemoteHost(*host, stranger);
            delegate->hostRemoteHostCancelledPairing(*host, stranger);
            time.advance(std::chrono::microseconds(1000000 / kPerSecond));
        }
        const auto got = QVCrashReporterLogLines();
        ASSERT_LT(got.size(), kQVCrashReporterLogMaxLines) << "minute " << minute;  // the ring dropped none
        EXPECT_GE(std::count_if(got.begin(), got.end(), [](const std::string& l) { return l.find("_clientDevice: ") != std::string::npos; }), 1) << minute;
        EXPECT_GE(std::count_if(got.begin(), got.end(), [](const std::string& l) { return l.find("remoteHost: ") != std::string::npos; }), 1) << minute;
        lines += got.size();
        // The file's line adds its time, target, level and place to the message.
        for (const auto& line : got) bytes += line.size() + 80;
    }
    std::printf("%zu lines, about %zu bytes in %d minutes\n", lines, bytes, kMinutes);
    // The connection's line and the cancellation's group of four, five a throttle's minute each,
    // each kind with a count of those held back (the loop's minutes and the throttles' need not
    // line up: one more of theirs).
    EXPECT_LE(lines, size_t(kMinutes + 1) * (5 + 1 + 5 * 4 + 1));
    EXPECT_LT(bytes, size_t(100) * 1024);
}
