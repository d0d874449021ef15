// The display device's menus in the application delegate: the test menu at launch, the device
// menu at the start of the boot, each behind its defaults switch, and the removal of the retina
// driver with its alerts and the restart it may ask for.
#include "AppDelegateFixture.h"

#include <Nexel/JXKext.h>
#include <Platform/Device/JXLauncherPreferences.h>
#include <Platform/Workspace/RecordingWorkspaceBackend.h>
#include <Platform/Workspace/Workspace.h>

#include <gtest/gtest.h>

namespace {

struct NexelMenuFixture : AppDelegateFixture {
    void SetUp() override {
        AppDelegateFixture::SetUp();
        for (const char* key : {"IncludeNexelMenu", "NexelTestMenu"}) Platform::UserDefaults::standard().removeObjectForKey(key);
    }
    void TearDown() override {
        for (const char* key : {"IncludeNexelMenu", "NexelTestMenu"}) Platform::UserDefaults::standard().removeObjectForKey(key);
        AppDelegateFixture::TearDown();
    }
};

TEST_F(NexelMenuFixture, MenusFollowTheirSwitchesAndTheProduct) {
    struct Case {
        const char* name;
        bool includeNexelMenu, nexelTestMenu, displayProduct;
    };
    const Case cases[] = {
        {"all off", false, false, false},
        {"device menu", true, false, false},
        {"test menu, display product", false, true, true},
        {"both", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& defaults = Platform::UserDefaults::standard();
        defaults.setObjectForKey(Platform::Plist::Value(c.includeNexelMenu), "IncludeNexelMenu");
        defaults.setObjectForKey(Platform::Plist::Value(c.nexelTestMenu), "NexelTestMenu");
        environment.product.nexelView = c.displayProduct;
        ui->calls.clear();
        launchBooted();
        EXPECT_EQ(ui->count("appendNexelMenu"), c.includeNexelMenu ? 1u : 0u);
        EXPECT_EQ(ui->count("appendNexelTestMenu"), c.nexelTestMenu ? 1u : 0u);
        EXPECT_EQ(ui->count("showUninstallRetinaDriverItem"), c.displayProduct ? 1u : 0u);
        // The boot ran during the launch: the device menu comes before the launch's test menu.
        if (c.includeNexelMenu && c.nexelTestMenu) {
            EXPECT_LT(ui->indexOf("appendNexelMenu"), ui->indexOf("appendNexelTestMenu"));
        }
        delegate->server()->setDelegate({});
        delegate.reset();
    }
}

// The driver controller on scripted tools and states.
struct ScriptedKext {
    bool installed = true, loaded = false, uninstallSucceeds = true, endSucceeds = false;
    std::vector<std::string> tools;
    JXKext make() {
        JXKextSettings s;
        s.installPath = "/ext/NexelView.kext";
        s.isInstalled = [this] { return installed; };
        s.isLoaded = [this] { return loaded; };
        s.isRunning = [] { return false; };
        s.endDriver = [this] {
            if (endSucceeds) loaded = false;
            return endSucceeds;
        };
        return JXKext(s, [this](const std::string& path, const std::vector<std::string>&, int* exitCode, QVError*) {
            tools.push_back(path);
            const bool ok = path != "/bin/rm" || uninstallSucceeds;
            if (ok && path == "/bin/rm") installed = false;
            *exitCode = ok ? 0 : 1;
            return JXAdminTaskResult{ok, std::string()};
        });
    }
};

TEST_F(NexelMenuFixture, RemovingTheRetinaDriver) {
    auto workspace = std::make_shared<Platform::Workspace::RecordingWorkspaceBackend>();
    Platform::Workspace::setBackend(workspace);
    struct Case {
        const char* name;
        bool uninstallSucceeds, stillLoaded, endSucceeds;
        long answer;
        std::vector<const char*> alerts;
        QVAlertStyle style;  // of the last alert
        int restarts;
        bool choicesCleared;
        bool installed;
    };
    const char* restart = "mainMenu/help/uninstallRetina/retartTitle";
    const char* success = "mainMenu/help/uninstallRetina/successTitle";
    const Case cases[] = {
        {"removed", true, false, false, QVAlertFirstButtonReturn, {success}, QVAlertStyle::Informational, 0, true, true},
        {"failed", false, false, false, QVAlertFirstButtonReturn, {"mainMenu/help/uninstallRetina/failedTitle"},
         QVAlertStyle::Warning, 0, false, true},
        // The driver program is ended: the removal is finished without restarting the computer.
        {"still running, restart, driver ended", true, true, true, QVAlertFirstButtonReturn, {restart, success},
         QVAlertStyle::Informational, 0, true, true},
        {"still running, restart, driver not ended", true, true, false, QVAlertFirstButtonReturn, {restart},
         QVAlertStyle::Informational, 1, true, true},
        {"still running, cancelled", true, true, true, QVAlertSecondButtonReturn, {restart}, QVAlertStyle::Informational, 0,
         true, true},
        // Nothing to remove: no tool runs, and the alert says nothing was installed.
        {"nothing installed", true, false, false, QVAlertFirstButtonReturn, {"mainMenu/help/uninstallRetina/notInstalledTitle"},
         QVAlertStyle::Informational, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedKext scripted;
        scripted.uninstallSucceeds = c.uninstallSucceeds;
        scripted.loaded = c.stillLoaded;
        scripted.endSucceeds = c.endSucceeds;
        scripted.installed = c.installed;
        JXKext kext = scripted.make();
        environment.kext = &kext;
        environment.product.nexelView = true;
        JXLauncherPreferences::defaultPreferences().setRetinaEnabledForClientScreenSize(true, {1366, 1024});
        launchBooted();
        ui->modalAlerts.clear();
        ui->modalAnswers = {c.answer, QVAlertFirstButtonReturn};
        const auto restartsBefore = workspace->restartRequests();
        delegate->uninstallRetinaDriverAction();
        // The removal runs off the main loop; its alerts follow on it.
        EXPECT_TRUE(ui->modalAlerts.empty());
        const bool endsTheDriver = c.stillLoaded && c.answer == QVAlertFirstButtonReturn;
        ASSERT_TRUE(runMainLoopUntil([&] {
            return ui->modalAlerts.size() >= c.alerts.size() &&
                   (!endsTheDriver || c.endSucceeds || workspace->restartRequests() > restartsBefore);
        }));
        ASSERT_EQ(ui->modalAlerts.size(), c.alerts.size());
        for (size_t i = 0; i < c.alerts.size(); ++i) EXPECT_EQ(ui->modalAlerts[i].message.text, c.alerts[i]);
        EXPECT_EQ(ui->modalAlerts.back().style, c.style);
        EXPECT_EQ(workspace->restartRequests() - restartsBefore, c.restarts);
        EXPECT_EQ(scripted.loaded, c.stillLoaded && !(endsTheDriver && c.endSucceeds));
        EXPECT_EQ(JXLauncherPreferences::defaultPreferences().retinaEnabledForClientScreenSize({1366, 1024}), !c.choicesCleared);
        if (!c.installed) {
            EXPECT_TRUE(scripted.tools.empty());
        }
        delegate->server()->setDelegate({});
        delegate.reset();
        environment.kext = nullptr;
    }
    JXLauncherPreferences::defaultPreferences().disableRetinaForAllClientScreenSizes();
    Platform::Workspace::setBackend(nullptr);
}

}  // namespace
