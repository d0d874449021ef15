// Strangers flooding the Mac's network interface with connections that present another edition:
// the edition alert comes through the pairing gate, at most one a gate's spacing, and its
// Download button only opens the page.
#include "AppDelegateFixture.h"

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexKit/QVConnectivityIdentity.h>
#include <CorvexKit/QVPairingGate.h>
#include <CorvexKit/QVSession.h>
#include <CorvexKit/QVSocket.h>
#include <CorvexKit/QVWriteData.h>
#include <Platform/Workspace/RecordingWorkspaceBackend.h>
#include <Platform/Workspace/Workspace.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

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
