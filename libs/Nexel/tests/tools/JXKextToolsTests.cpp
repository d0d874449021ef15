// The driver controller with the real tools on a private X server: the driver bundle from the
// program's resources is installed, loaded (it publishes its HiDPI offer), gives the device's
// display its HiDPI mode, is unloaded (its flag comes down) and removed.
#include <Nexel/JXAdminTask.h>
#include <Nexel/JXKext.h>

#include <Platform/Device/JXConstants.h>
#include <Platform/Device/JXDeviceCore.h>
#include <Platform/Device/JXDeviceSimulator.h>
#include <Platform/Device/JXDisplay.h>
#include <Platform/Device/JXDriverProcess.h>
#include <Platform/Device/JXFunctions.h>
#include <Platform/Device/JXMemoryStateStore.h>
#include <Platform/Device/JXX11StateStore.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>
#include <Platform/Display/X11DisplayBackend.h>
#include <Platform/Display/XvfbServer.h>
#include <Platform/PropertyList/PlistValue.h>
#include <QVTestSupport/MainLoopWait.h>

#include <gtest/gtest.h>

#include "JXDriverPrograms.h"
#include "ProgramProcess.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include <Platform/Display/XvfbMonitors.h>

extern char** environ;

namespace {


class JXKextToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
        server = std::make_unique<Platform::Testing::XvfbServer>(std::chrono::seconds(20), "6400x2400x24");
        ASSERT_FALSE(server->displayName().empty());
        ASSERT_TRUE(Platform::Testing::setPrimaryMonitorOnFirstOutput(server->displayName(), "FIRST",
                                                                      Platform::makeRect(0, 0, 1440, 900)));
        // The tools reach the server through $DISPLAY, as they do from the program.
        setenv("DISPLAY", server->displayName().c_str(), 1);
        backend = Platform::Display::X11DisplayBackend::open(server->displayName());
        ASSERT_TRUE(backend);
        Platform::Display::setBackend(backend);
        store = JXX11StateStore::open(server->displayName());
        ASSERT_TRUE(store);
        JXSetStateStore(store);
        const char* base = std::getenv("XDG_DATA_HOME");
        ASSERT_TRUE(base) << "CTest gives every test its own data folder";
        folder = std::filesystem::path(base) / "kext-tools";
        std::filesystem::remove_all(folder);
        setenv("JX_KEXT_POLICY_DATABASE", (folder / "KextPolicy").c_str(), 1);
    }
    void TearDown() override {
        if (store && !store->numbers(JXRecords::DriverMarker).empty()) {
            runProgram({JX_KEXTUNLOAD_PATH, "-display", server->displayName()});
        }
        JXSetStateStore(std::make_shared<JXMemoryStateStore>(nullptr, Platform::Size{}, Platform::Size{}));
        Platform::Display::setBackend(nullptr);
        backend.reset();
        store.reset();
        unsetenv("JX_KEXT_POLICY_DATABASE");
        unsetenv("DISPLAY");
    }
    JXResult onFramework(const std::function<JXResult(JXStateStore&)>& op) {
        return JXDeviceCore::shared().performAndWait(op);
    }
    JXKextSettings settings() const {
        auto s = JXKextSettings::standard();
        s.installPath = (folder / "Extensions" / "NexelView.kext").string();
        s.driverResource = NEXEL_BUNDLE_KEXT_PATH;
        s.loadTool = JX_KEXTUTIL_PATH;
        s.unloadTool = JX_KEXTUNLOAD_PATH;
        return s;
    }

    std::unique_ptr<Platform::Testing::XvfbServer> server;
    std::shared_ptr<Platform::Display::X11DisplayBackend> backend;
    std::shared_ptr<JXX11StateStore> store;
    std::filesystem::path folder;
};

TEST_F(JXKextToolsTest, InstallLoadHiDPIUnloadUninstall) {
    JXKext kext(settings(), JXAdminTask::processRunner());
    // The bundle in the program's resources carries the identifier the controller asks about.
    const auto info = Platform::Plist::readFile(std::filesystem::path(NEXEL_BUNDLE_KEXT_PATH) / "Info.plist");
    ASSERT_TRUE(info && info->dictionary());
    EXPECT_EQ(info->dictionary()->at("CFBundleIdentifier"), Platform::Plist::Value(kext.settings().bundleIdentifier));
    ASSERT_EQ(runProgram({JX_INJECT_PATH, "policy", "approve", kext.settings().teamIdentifier, kext.settings().bundleIdentifier}), 0);
    EXPECT_TRUE(kext.hasUserUnblockedKext());

    ASSERT_TRUE(kext.acquireAdminAuthorization());
    ASSERT_FALSE(kext.isKextInstalled());
    ASSERT_TRUE(kext.installKext());
    ASSERT_TRUE(kext.isKextInstalled());
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(kext.settings().installPath) / "NexelView"));

    // The device's display at the tablet's size, before the driver runs: scale 1.
    JXDeviceSimulator device(store);
    ASSERT_TRUE(device.plug(2));
    const auto hidpi = JXDisplayConfig::displayConfigWithWidthHeightRetina(1366, 1024, true);
    const JXResult enabled = onFramework([&](JXStateStore& s) {
        if (auto r = JXDeviceCore::validate(s); !r.isSuccess()) return r;
        if (auto r = JXDeviceCore::workspace(s); !r.isSuccess()) return r;
        return JXDeviceCore::enable(s, hidpi);
    });
    ASSERT_TRUE(enabled.isSuccess()) << enabled.description();
    ASSERT_TRUE(JXDeviceCore::deviceMonitor(*store));
    EXPECT_EQ(JXDeviceCore::deviceMonitor(*store)->rootRect.size, (Platform::Size{1366, 1024}));

    // Loaded: the marker is up at once, the flag once the driver attached to the display.
    ASSERT_TRUE(kext.loadKext());
    EXPECT_FALSE(kext.wasKextLoadBlockedBySystem());
    EXPECT_TRUE(kext.isKextLoaded());
    ASSERT_TRUE(runMainLoopUntil([&] { return kext.isDriverRunning(); }));
    EXPECT_TRUE(JXKextIsDriverLoaded());

    const JXResult configured = onFramework([&](JXStateStore& s) { return JXDeviceCore::configure(s, hidpi); });
    ASSERT_TRUE(configured.isSuccess()) << configured.description();
    const auto monitor = JXDeviceCore::deviceMonitor(*store);
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->rootRect.size, (Platform::Size{2732, 2048}));
    EXPECT_TRUE(JXRecords::displayConfig(*store)->retina());
    const auto screen = JXDisplay::deviceDisplay()->screen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->backingScaleFactor(), 2);
    EXPECT_EQ(screen->frame().size, (Platform::Size{1366, 1024}));

    ASSERT_TRUE(kext.unloadKext());
    EXPECT_FALSE(kext.isKextLoaded());
    EXPECT_FALSE(kext.isDriverRunning());
    EXPECT_TRUE(store->bytes(std::string(JXRecords::AttributesPrefix) + JXDeviceDisplayMonitorName).empty());

    ASSERT_TRUE(kext.uninstallKext());
    EXPECT_FALSE(kext.isKextInstalled());
    EXPECT_TRUE(onFramework([](JXStateStore& s) { return JXDeviceCore::disable(s); }).isSuccess());
}

TEST_F(JXKextToolsTest, AnUnloadThatFailsIsFinishedByEndingTheDriverProgram) {
    auto s = settings();
    s.unloadTool = "/bin/false";
    JXKext kext(s, JXAdminTask::processRunner());
    ASSERT_TRUE(kext.installKext());
    JXDeviceSimulator device(store);
    ASSERT_TRUE(device.plug(2));
    const auto config = JXDisplayConfig::displayConfigWithWidthHeightRetina(1366, 1024, false);
    ASSERT_TRUE(onFramework([&](JXStateStore& st) {
                    if (auto r = JXDeviceCore::validate(st); !r.isSuccess()) return r;
                    if (auto r = JXDeviceCore::workspace(st); !r.isSuccess()) return r;
                    return JXDeviceCore::enable(st, config);
                }).isSuccess());
    const auto attributes = std::string(JXRecords::AttributesPrefix) + JXDeviceDisplayMonitorName;

    // A driver that stops when asked, and one that cannot (stopped, it takes no SIGTERM): both
    // end, and nothing they published is left to come back.
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped driver" : "running driver");
        if (!kext.isKextInstalled()) {
            ASSERT_TRUE(kext.installKext());
        }
        ASSERT_TRUE(kext.loadKext());
        ASSERT_TRUE(runMainLoopUntil([&] { return kext.isDriverRunning() && !store->bytes(attributes).empty(); }));
        const auto marker = store->numbers(JXRecords::DriverMarker);
        ASSERT_EQ(marker.size(), 1u);
        const auto pid = static_cast<pid_t>(marker[0]);
        const JXProcessGuard guard(pid);
        ASSERT_TRUE(JXIsDriverProgram(pid));
        if (stopped) {
            ASSERT_EQ(kill(pid, SIGSTOP), 0);
        }

        // The unload fails: removed from disk, still running.
        ASSERT_TRUE(kext.uninstallKext());
        EXPECT_FALSE(kext.isKextInstalled());
        ASSERT_TRUE(kext.isKextLoaded());
        ASSERT_EQ(JXMarkedDriverProgram(*store), pid);

        ASSERT_TRUE(kext.endDriverProgram());
        EXPECT_FALSE(JXIsDriverProgram(pid));
        EXPECT_FALSE(kext.isKextLoaded());
        EXPECT_FALSE(kext.isDriverRunning());
        EXPECT_TRUE(store->bytes(attributes).empty());
        EXPECT_TRUE(jxDriverProgramsOn(server->displayName(), folder).empty());
    }

    // A marker left by a program that is gone, or whose pid now names another program (here this
    // test), is cleared without signalling anyone.
    ASSERT_TRUE(store->setNumbers(JXRecords::DriverMarker, {static_cast<uint32_t>(getpid())}));
    ASSERT_TRUE(kext.isKextLoaded());
    EXPECT_TRUE(kext.endDriverProgram());
    EXPECT_FALSE(kext.isKextLoaded());
    EXPECT_TRUE(onFramework([](JXStateStore& st) { return JXDeviceCore::disable(st); }).isSuccess());
}

}  // namespace
