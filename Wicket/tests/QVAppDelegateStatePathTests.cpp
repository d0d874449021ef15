// Paths of the application delegate that reach the onboarding and the analytics: the display
// device's state (its session's error first, then the state, then what the delegate shows), and
// the frontmost application's once-event while a tablet is connected, with and without a version.
#include "AppDelegateFixture.h"

#include <QVTestSupport/TabletProcess.h>
#include <QVTestSupport/TempFolder.h>

#include <Analytics/QVAnalytics.h>
#include <Nexel/QVNexelSessionManager.h>
#include <Platform/Workspace/ApplicationVersions.h>
#include <Platform/Workspace/RecordingApplicationsBackend.h>
#include <ServerBoardingUI_v2/QVTamrinBoarding.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Platform::Workspace::Application;

TEST_F(AppDelegateFixture, ADeviceStateTakesTheSessionsErrorFirstThenUpdatesWhatIsShown) {
    environment.product.nexelView = true;
    launchBooted();
    const auto boarding = delegate->boarding();
    ASSERT_NE(boarding, nullptr);
    ASSERT_NE(delegate->nexelSessionManager(), nullptr);
    const auto forwarder = delegate->nexelSessionManager()->delegate();
    ASSERT_NE(forwarder, nullptr);

    // An error left from an earlier session, and the onboarding closed.
    boarding->setNexelBoardingError(QVError{"QVNexelSession", QVNexelSessionErrorUnsupportedFirmware, "old"});
    boarding->closeWindow();
    ASSERT_EQ(boarding->splashWC(), nullptr);

    // No session now: the error is cleared before the state is read, so the stage is the plain
    // error one, not the stale firmware one; then the onboarding shows it.
    forwarder->nexelStateDidChange(QVNexelStateError);
    ASSERT_TRUE(runMainLoopUntil([&] { return boarding->splashWC() != nullptr; }));
    EXPECT_EQ(boarding->nexelBoardingError(), std::nullopt);
    EXPECT_EQ(boarding->nexelBoardingStage(), QVNexelBoardingStageError);

    forwarder->nexelStateDidChange(QVNexelStateNoDevice);
    ASSERT_TRUE(runMainLoopUntil([&] { return boarding->nexelBoardingStage() == QVNexelBoardingStagePlug; }));
}

int recorded(const std::string& name, const std::optional<std::string>& version = std::nullopt) {
    const auto events = QVAnalytics::recordedEvents();
    return int(std::count_if(events.begin(), events.end(), [&](const QVAnalytics::Event& event) {
        if (event.name != name) return false;
        if (!version) return true;
        const auto it = event.attributes.find("version");
        return it != event.attributes.end() && it->second == Platform::Plist::Value(*version);
    }));
}

TEST_F(AppDelegateFixture, TheFrontmostApplicationsOnceEventWithAnalyticsConnected) {
    const Application paint{4301, "org.example.Paint", "/usr/share/applications/org.example.Paint.desktop", "Paint"};
    const Application portable{4302, "org.example.Portable", "/opt/portable/org.example.Portable.desktop", "Portable"};
    auto apps = std::make_shared<Platform::Workspace::RecordingApplicationsBackend>();
    apps->setVersion(paint.path, "3.1");
    Platform::Workspace::setApplicationsBackend(apps);
    QVAnalytics::resetForTesting();
    launchBooted();
    netInterface->setEnabled(true);

    TempFolder config;
    TabletProcess tablet(QV_TEST_TABLET, port(), config.path());
    ASSERT_TRUE(runMainLoopUntil([&] { return !ui->alerts.empty(); }, std::chrono::seconds(20))) << tablet.all();
    ui->alerts.back()->press(0);
    ASSERT_TRUE(tablet.waitForLine("connected")) << tablet.all();
    ASSERT_TRUE(runMainLoopUntil([] { return QVAnalytics::isConnected(); }));

    // With a version (read in the background): "MacApp:<id>" once, carrying it.
    apps->activate(paint);
    ASSERT_TRUE(runMainLoopUntil([] { return recorded("MacApp:org.example.Paint") == 1; }));
    EXPECT_EQ(recorded("MacApp:org.example.Paint", "3.1"), 1);

    // Without one (a program no package owns): switched, no once-event, the missing version said once.
    QVCrashReporterLogClear();
    const int switches = recorded("MacApp.Switch");
    apps->activate(portable);
    ASSERT_TRUE(runMainLoopUntil(
        [&] { return apps->versionReads(portable.path) == 1 && recorded("MacApp.Switch") == switches + 1; }));
    ASSERT_TRUE(runMainLoopUntil([] { return logLinesWith("No package version for /opt/portable/") == 1; }));
    apps->activate(paint);
    apps->activate(portable);
    ASSERT_TRUE(runMainLoopUntil([&] { return recorded("MacApp.Switch") == switches + 3; }));
    EXPECT_EQ(recorded("MacApp:org.example.Portable"), 0);
    EXPECT_EQ(logLinesWith("No package version for /opt/portable/"), 1);
    EXPECT_EQ(logLinesWith("appBundleVersion is nil"), 0);

    delegate->server()->setDelegate({});
    delegate.reset();
    QVAnalytics::resetForTesting();
    Platform::Workspace::setApplicationsBackend(nullptr);
}

}  // namespace
