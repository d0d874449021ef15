#include "JXTestSupport.h"

#include <Nexel/JXKext.h>

#include <CorvexFoundation/QVCrashReporterLog.h>
#include <Nexel/JXMenuController.h>
#include <Nexel/JXTestMenuController.h>

#include <Platform/Workspace/RecordingWorkspaceBackend.h>
#include <Platform/Workspace/Workspace.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <RuntimeSystem_v2/XRNexelSystem.h>

#include <Nexel/JXAdminTask.h>
#include <Platform/Base/RunLoop.h>
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/SlowPackageTool.h>
#include <QVTestSupport/TempFolder.h>

#include <QAction>
#include <QMenu>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace {

std::shared_ptr<XRNexelSystem> nexel() { return XRGlobal::globalSystem()->nexel(); }

TEST(JXTestMenuControllerTest, SimulateItemFollowsTheRuntime) {
    nexel()->devicePlugged()->setValue(false);
    nexel()->testMode()->setValue(false);
    auto menu = JXTestMenuController::controller();
    ASSERT_TRUE(menu->menuItem());
    ASSERT_TRUE(menu->devicePlugItem());
    EXPECT_TRUE(menu->devicePlugItem()->isEnabled());
    EXPECT_EQ(menu->devicePlugItem()->text().toStdString(), "Simulate Device Plug");
    menu->devicePlugItem()->trigger();
    EXPECT_TRUE(nexel()->testMode()->value());
    EXPECT_EQ(menu->devicePlugItem()->text().toStdString(), "Simulate Device Unplug");
    // A real plug: disabled; test mode switched off by it: the title comes back.
    nexel()->devicePlugged()->setValue(true);
    nexel()->testMode()->setValue(false);
    EXPECT_FALSE(menu->devicePlugItem()->isEnabled());
    EXPECT_EQ(menu->devicePlugItem()->text().toStdString(), "Simulate Device Plug");
    nexel()->devicePlugged()->setValue(false);
}

class JXMenuTest : public JXMemoryTest {
protected:
    void SetUp() override {
        JXMemoryTest::SetUp();
        Platform::Workspace::setBackend(workspace);
        nexel()->devicePlugged()->setValue(false);
        JXKextSettings s;
        s.installPath = "/ext/NexelView.kext";
        s.isInstalled = [this] { return installed; };
        s.isLoaded = [this] { return loaded; };
        s.isRunning = [] { return false; };
        s.endDriver = [this] {
            ++endRequests;
            if (driverEnds) loaded = false;
            return driverEnds;
        };
        kext = std::make_unique<JXKext>(s, [this](const std::string& path, const std::vector<std::string>&, int* exitCode, QVError*) {
            tools.push_back(path);
            *exitCode = 0;
            if (path == "/bin/rm" && removable) installed = false;  // the driver stays loaded until it ends
            if (path == "/bin/cp") installed = true;
            return JXAdminTaskResult{path != "/bin/rm" || removable, ""};
        });
        JXMenuEnvironment e;
        e.kext = kext.get();
        e.runModalAlert = [this](const std::string& message, const std::string& informative, const std::vector<std::string>& buttons) {
            alerts.push_back({message, informative, buttons});
            return alerts.size() == 1 ? answer : 1000;
        };
        menu = JXMenuController::controller(e);
    }
    void TearDown() override {
        menu.reset();
        if (JXDisplay::isDeviceDisplayEnabled()) jxRun(JXRuntimeManager::disableDisplay);
        Platform::Workspace::setBackend(nullptr);
        JXMemoryTest::TearDown();
    }
    // Runs a driver action and waits on the main loop until it finished, alerts included.
    void finish(void (JXMenuController::*action)(std::function<void()>)) {
        bool finished = false;
        ((*menu).*action)([&] { finished = true; });
        ASSERT_TRUE(runMainLoopUntil([&] { return finished; }));
    }
    std::vector<std::string> visibleTitles() {
        std::vector<std::string> titles;
        for (const char* name : {"nexelEnable1024Item", "nexelEnable1366HiDPIItem", "nexelDisableItem"})
            if (menu->item(name)->isVisible()) titles.push_back(name);
        return titles;
    }

    std::shared_ptr<Platform::Workspace::RecordingWorkspaceBackend> workspace =
        std::make_shared<Platform::Workspace::RecordingWorkspaceBackend>();
    std::unique_ptr<JXKext> kext;
    struct Alert {
        std::string message, informative;
        std::vector<std::string> buttons;
        bool operator==(const Alert&) const = default;
    };
    bool installed = true, loaded = true, removable = true, driverEnds = true;
    std::vector<std::string> tools;
    std::vector<Alert> alerts;
    long answer = 1000;
    int endRequests = 0;
    std::shared_ptr<JXMenuController> menu;
};

TEST_F(JXMenuTest, DeviceStateAndTags) {
    ASSERT_TRUE(menu->menuItem());
    EXPECT_FALSE(menu->item("nexelMasterMenu")->isEnabled());
    prepare();
    nexel()->devicePlugged()->setValue(true);
    EXPECT_TRUE(menu->item("nexelMasterMenu")->isEnabled());
    EXPECT_EQ(menu->item("nexelStatusMenuItem")->text().toStdString(), "USB-C");
    EXPECT_EQ(menu->item("nexelDisplayStatusMenuItem")->text().toStdString(), "[OFF ] Display");
    EXPECT_EQ(visibleTitles(), (std::vector<std::string>{"nexelEnable1024Item", "nexelEnable1366HiDPIItem"}));

    QVCrashReporterLogClear();
    menu->item("nexelEnable1366Item")->trigger();
    // The chain ends with configure and logs "Success!".
    ASSERT_TRUE(runMainLoopUntil([] {
        for (const auto& line : QVCrashReporterLogLines())
            if (line.ends_with("Success!")) return true;
        return false;
    }));
    menu->menuWillOpen(nullptr);
    EXPECT_EQ(menu->item("nexelDisplayStatusMenuItem")->text().toStdString(), "[ON ] Display");
    EXPECT_EQ(visibleTitles(), (std::vector<std::string>{"nexelDisableItem"}));
    EXPECT_EQ(JXRecords::displayConfig(*store), JXDisplayConfig::displayConfigWithWidthHeightRetina(1366, 1024, false));

    menu->item("nexelDisableItem")->trigger();
    ASSERT_TRUE(runMainLoopUntil([] { return !JXDisplay::isDeviceDisplayEnabled(); }));
    nexel()->devicePlugged()->setValue(false);
}

TEST_F(JXMenuTest, DriverLinesAndRemoval) {
    menu->updateDriverMenu();
    EXPECT_EQ(menu->item("nexelDriverInstallStatusMenuItem")->text().toStdString(), "Driver Installed");
    EXPECT_EQ(menu->item("nexelDriverLoadStatusMenuItem")->text().toStdString(), "Driver Loaded");

    // Removing a loaded driver asks for a restart; cancelled: nothing restarts or ends.
    const Alert restart{"Please Restart your Mac", "To completely uninstall the Nexel driver you will need to restart your Mac",
                        {"Restart", "Cancel"}};
    answer = 1001;
    finish(&JXMenuController::nexelDriverUninstall);
    EXPECT_EQ(alerts, std::vector<Alert>{restart});
    EXPECT_EQ(workspace->restartRequests(), 0);
    EXPECT_EQ(endRequests, 0);
    EXPECT_FALSE(installed);
    EXPECT_TRUE(loaded);
    menu->updateDriverMenu();
    EXPECT_EQ(menu->item("nexelDriverInstallStatusMenuItem")->text().toStdString(), "Driver NOT Installed");

    // Confirmed: the driver program is ended, which finishes the removal without a restart, and
    // an alert says so; only a driver that cannot be ended restarts the computer.
    struct Case {
        const char* name;
        bool removable, driverEnds;
        std::optional<Alert> told;  // after the restart question
        int restarts;
    };
    const Case cases[] = {
        {"ended and removed", true, true,
         Alert{"The Nexel driver is removed", "The driver program was stopped, so no restart is needed.", {"OK"}}, 0},
        {"ended, its files kept", false, true,
         Alert{"The Nexel driver is stopped but not removed",
               "The driver program was stopped, but its files could not be removed. Try removing the driver again.", {"OK"}},
         0},
        {"cannot be ended", true, false, std::nullopt, 1},
    };
    answer = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installed = loaded = true;
        removable = c.removable;
        driverEnds = c.driverEnds;
        alerts.clear();
        endRequests = 0;
        const int restartsBefore = workspace->restartRequests();
        finish(&JXMenuController::nexelDriverUninstall);
        EXPECT_EQ(endRequests, 1);
        EXPECT_EQ(loaded, !c.driverEnds);
        EXPECT_EQ(installed, !c.removable);
        ASSERT_EQ(alerts.size(), c.told ? 2u : 1u);
        EXPECT_EQ(alerts[0], restart);
        if (c.told) {
            EXPECT_EQ(alerts[1], *c.told);
        }
        EXPECT_EQ(workspace->restartRequests() - restartsBefore, c.restarts);
    }
    removable = driverEnds = true;

    // Installing over an installed driver removes it first.
    tools.clear();
    installed = true;
    loaded = false;
    finish(&JXMenuController::nexelDriverInstall);
    EXPECT_EQ(tools, (std::vector<std::string>{"/bin/rm", "/bin/cp", "jx-kextutil"}));
}

TEST_F(JXMenuTest, TheMainLoopTurnsWhileTheDriverToolsRun) {
    // The real tool runner with an unload tool of the test's own that notes its process id, then
    // holds until released (never longer than 30 s) and fails, so the driver stays loaded.
    const TempFolder folder;
    const std::string dir = folder.path().string();
    const auto unloadTool = folder.write("bin/held-unload", "#!/bin/sh\n"
                                                            "echo $$ >> '" + dir + "/started'\n"
                                                            "i=0\n"
                                                            "while [ ! -e '" + dir + "/release' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n"
                                                            "exit 1\n");
    ASSERT_EQ(chmod(unloadTool.c_str(), 0755), 0);
    const auto bundle = folder.write("Extensions/NexelView.kext/Info.plist", "").parent_path();
    JXKextSettings s;
    s.installPath = bundle.string();
    s.unloadTool = unloadTool.string();
    s.isLoaded = [] { return true; };
    JXKext held(s, JXAdminTask::processRunner());
    JXMenuEnvironment e;
    e.kext = &held;
    e.runModalAlert = [this](const std::string& message, const std::string& informative, const std::vector<std::string>& buttons) {
        alerts.push_back({message, informative, buttons});
        return 1001L;
    };
    auto controller = JXMenuController::controller(e);

    bool finished = false;
    controller->nexelDriverUninstall([&] { finished = true; });
    std::optional<pid_t> tool;
    ASSERT_TRUE(runMainLoopUntil([&] {
        const std::string started = TempFolder::read(folder.path() / "started");
        if (started.find('\n') == std::string::npos) return false;
        tool = pid_t(std::atol(started.c_str()));
        return true;
    }));
    // The tool is held, the removal waits for it, the main loop turns and asks nothing yet.
    EXPECT_TRUE(SlowPackageTool::isRunning(*tool));
    bool turned = false;
    Platform::RunLoop::main().post([&] { turned = true; });
    ASSERT_TRUE(runMainLoopUntil([&] { return turned; }));
    EXPECT_TRUE(alerts.empty());
    EXPECT_FALSE(finished);
    EXPECT_TRUE(std::filesystem::exists(bundle));

    // Released: the unload fails, the bundle is removed, and only then is the restart asked for.
    folder.write("release", "");
    ASSERT_TRUE(runMainLoopUntil([&] { return finished; }));
    EXPECT_FALSE(std::filesystem::exists(bundle));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Please Restart your Mac");
}

}  // namespace
