#include <ServerInternalMenu/QVInternalMenuController.h>

#include <Analytics/QVAnalytics.h>
#include <Analytics/QVAnalyticsService.h>
#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVCrashReporterLog.h>
#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVTesselCom.h>
#include <Event/QVWicketEventRendering.h>
#include <Platform/Base/UserDefaults.h>
#include <RuntimeSystem_v2/XRGlobal.h>

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

#include "KitTestSupport.h"

#include <string>
#include <utility>
#include <vector>

namespace {

bool crashLogHas(const std::string& text) {
    for (const auto& line : QVCrashReporterLogLines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// The checked items among these, by name.
std::vector<std::string> checkedItems(const QVInternalMenuController& menu, std::initializer_list<const char*> names) {
    std::vector<std::string> checked;
    for (const char* name : names) {
        QAction* item = menu.item(name);
        if (item && item->isChecked()) checked.emplace_back(name);
    }
    return checked;
}

class FakeRendering : public QVInternalMenuEventRendering {
public:
    bool legacy = false;
    bool showLabel = true;
    bool cursorDisabled = true;
    bool legacyMode() const override { return legacy; }
    void setLegacyMode(bool value) override { legacy = value; }
    bool showDebugDockLabel() const override { return showLabel; }
    void setShowDebugDockLabel(bool value) override { showLabel = value; }
    bool debugCursorUnitDisabled() const override { return cursorDisabled; }
    void setDebugCursorUnitDisabled(bool value) override { cursorDisabled = value; }
};

class InternalMenuTest : public testing::Test {
protected:
    // The defaults file outlives the test program: every setting touched here starts unset.
    static void clearSettings() {
        auto& defaults = Platform::UserDefaults::standard();
        for (const char* key : {QVAnalyticsDisabledKey, QVAnalyticsDebugModeKey, QVWicketEventRenderingLegacyModeKey,
                                QVWicketEventRenderingShowDebugLabelKey})
            defaults.removeObjectForKey(key);
        defaults.synchronize();
    }
    void SetUp() override {
        clearSettings();
        QVAnalytics::resetForTesting();
        // The debug mode lives in the service.
        QVAnalytics::initializeWithAnalyticsService(std::make_shared<QVAnalyticsService>());
        XRGlobal::globalSystem()->keyboard()->layout()->setValue(QVKeyboardLayoutANSI);
        QVCrashReporterLogClear();
    }
    void TearDown() override {
        QVAnalytics::resetForTesting();
        clearSettings();
    }
};

TEST_F(InternalMenuTest, TheDebugMenuShowsTheBuildAndHidesTheKeyboardRelayAndRenderingItems) {
    QVInternalMenuController controller;
    QAction* menuItem = controller.menuItem();
    ASSERT_TRUE(menuItem);
    ASSERT_TRUE(menuItem->menu());
    // Taken out of its container: the shell adds it to the main menu.
    EXPECT_FALSE(controller.containerMenu()->actions().contains(menuItem));
    // The test bundle's version 2.4, build 512.
    EXPECT_EQ(menuItem->text(), "(Release b512)");
    EXPECT_EQ(controller.item("_appVersionMenuItem")->text(), "Version: " + QString::fromStdString(QVVersionString()));
    EXPECT_NE(QVVersionString().find("2.4"), std::string::npos);
    EXPECT_EQ(controller.item("_optimizationMenuItem")->text(), "Optimization: Release");
    for (const char* hidden : {"_softwareKeyboardMenuItem", "_tesselMenuItem", "_eventRenderingMenuItem"})
        EXPECT_FALSE(controller.item(hidden)->isVisible()) << hidden;
    EXPECT_TRUE(controller.item("_analyticsMenuItem")->isVisible());
    QMenu& menu = *menuItem->menu();
    menu.adjustSize();
    EXPECT_MATCHES_GOLDEN(renderedWidget(menu), "QVInternalMenu");
}

TEST_F(InternalMenuTest, AFailedLoadLeavesAControllerWhoseStepsActOnNothing) {
    QVInternalMenuController::Environment environment;
    environment.interfaceName = "QVNoSuchMenu";
    int crashes = 0;
    environment.confirmCrash = [] { return true; };
    environment.crashProcess = [&] { ++crashes; };
    QVInternalMenuController controller(std::move(environment));
    EXPECT_EQ(controller.menuItem(), nullptr);
    EXPECT_EQ(controller.item("_analyticsONMenuItem"), nullptr);
    EXPECT_TRUE(crashLogHas("Assertion failure: ")) << "no assertion line";
    EXPECT_TRUE(crashLogHas("Failed to init"));
    // The actions still reach their services.
    controller.analyticsOFFAction();
    EXPECT_TRUE(QVAnalytics::isDisabled());
    controller.softwareKeyboardLayoutJISAction();
    EXPECT_EQ(XRGlobal::globalSystem()->keyboard()->layout()->value(), QVKeyboardLayoutJIS);
    controller.internalMacCrashAction();
    EXPECT_EQ(crashes, 1);
}

TEST_F(InternalMenuTest, AnalyticsItemsSwitchTheFacadeAndShowItsState) {
    QVInternalMenuController controller;
    const auto items = {"_analyticsONMenuItem", "_analyticsOFFMenuItem", "_analyticsDebugModeONMenuItem",
                        "_analyticsDebugModeOFFMenuItem"};
    EXPECT_EQ(checkedItems(controller, items),
              (std::vector<std::string>{"_analyticsONMenuItem", "_analyticsDebugModeOFFMenuItem"}));
    struct Case {
        const char* trigger;
        bool disabled;
        bool debug;
        std::vector<std::string> checked;
    };
    const Case cases[] = {
        {"_analyticsOFFMenuItem", true, false, {"_analyticsOFFMenuItem", "_analyticsDebugModeOFFMenuItem"}},
        {"_analyticsDebugModeONMenuItem", true, true, {"_analyticsOFFMenuItem", "_analyticsDebugModeONMenuItem"}},
        // Choosing the checked item again keeps it checked.
        {"_analyticsDebugModeONMenuItem", true, true, {"_analyticsOFFMenuItem", "_analyticsDebugModeONMenuItem"}},
        {"_analyticsONMenuItem", false, true, {"_analyticsONMenuItem", "_analyticsDebugModeONMenuItem"}},
        {"_analyticsDebugModeOFFMenuItem", false, false, {"_analyticsONMenuItem", "_analyticsDebugModeOFFMenuItem"}},
    };
    for (const auto& c : cases) {
        controller.item(c.trigger)->trigger();
        EXPECT_EQ(QVAnalytics::isDisabled(), c.disabled) << c.trigger;
        EXPECT_EQ(QVAnalytics::isDebugMode(), c.debug) << c.trigger;
        EXPECT_EQ(checkedItems(controller, items), c.checked) << c.trigger;
    }
}

TEST_F(InternalMenuTest, KeyboardItemsStoreTheLayoutCodeInTheRuntimeTree) {
    QVInternalMenuController controller;
    const auto items = {"_softwareKeyboardLayoutANSIMenuItem", "_softwareKeyboardLayoutISOMenuItem",
                        "_softwareKeyboardLayoutJISMenuItem"};
    EXPECT_EQ(checkedItems(controller, items), std::vector<std::string>{"_softwareKeyboardLayoutANSIMenuItem"});
    const auto layout = XRGlobal::globalSystem()->keyboard()->layout();
    controller.item("_softwareKeyboardLayoutISOMenuItem")->trigger();
    EXPECT_EQ(layout->value(), 0x49534F20);  // 'ISO ' with its trailing blank
    EXPECT_EQ(checkedItems(controller, items), std::vector<std::string>{"_softwareKeyboardLayoutISOMenuItem"});
    controller.item("_softwareKeyboardLayoutJISMenuItem")->trigger();
    EXPECT_EQ(layout->value(), 0x4A495320);
    // A layout changed elsewhere shows when the preferences service arrives and when the menu opens.
    layout->setValue(QVKeyboardLayoutANSI);
    controller.setPreferencesService(nullptr);
    EXPECT_EQ(checkedItems(controller, items), std::vector<std::string>{"_softwareKeyboardLayoutANSIMenuItem"});
    layout->setValue(QVKeyboardLayoutISO);
    QMenu* menu = controller.menuItem()->menu();
    menu->popup(QPoint(0, 0));
    menu->hide();
    EXPECT_EQ(checkedItems(controller, items), std::vector<std::string>{"_softwareKeyboardLayoutISOMenuItem"});
}

TEST_F(InternalMenuTest, RenderingItemsSwitchTheRenderingOrElseTheSettingsItStartsFrom) {
    QVInternalMenuController controller;
    const auto items = {"_legacyRenderingMenuItem", "_showActiveConfigRenderingMenuItem", "_debugCursorPositionMenuItem"};
    auto& defaults = Platform::UserDefaults::standard();
    // No rendering yet: the settings, with the missing rendering logged.
    controller.item("_legacyRenderingMenuItem")->trigger();
    EXPECT_TRUE(defaults.boolForKey(QVWicketEventRenderingLegacyModeKey));
    EXPECT_TRUE(crashLogHas("wicketEventRendering nil"));
    controller.item("_showActiveConfigRenderingMenuItem")->trigger();
    EXPECT_TRUE(defaults.boolForKey(QVWicketEventRenderingShowDebugLabelKey));
    controller.item("_debugCursorPositionMenuItem")->trigger();
    EXPECT_EQ(checkedItems(controller, items),
              (std::vector<std::string>{"_legacyRenderingMenuItem", "_showActiveConfigRenderingMenuItem"}));

    auto rendering = std::make_shared<FakeRendering>();
    controller.setWicketEventRendering(rendering);
    EXPECT_EQ(checkedItems(controller, items), std::vector<std::string>{"_showActiveConfigRenderingMenuItem"});
    controller.item("_legacyRenderingMenuItem")->trigger();
    controller.item("_showActiveConfigRenderingMenuItem")->trigger();
    controller.item("_debugCursorPositionMenuItem")->trigger();
    EXPECT_TRUE(rendering->legacy);
    EXPECT_FALSE(rendering->showLabel);
    EXPECT_FALSE(rendering->cursorDisabled);
    // Checked while the cursor unit is not disabled.
    EXPECT_EQ(checkedItems(controller, items),
              (std::vector<std::string>{"_legacyRenderingMenuItem", "_debugCursorPositionMenuItem"}));
    controller.item("_debugCursorPositionMenuItem")->trigger();
    EXPECT_TRUE(rendering->cursorDisabled);
    EXPECT_FALSE(controller.item("_debugCursorPositionMenuItem")->isChecked());
}

TEST_F(InternalMenuTest, RelayItemsMoveTheServerHostAndPressingWestThenEastLeavesEastChecked) {
    QVInternalMenuController::Environment environment;
    std::shared_ptr<QVHost> server;
    environment.server = [&] { return server; };
    std::vector<std::string> moved;
    environment.setTesselInterface = [&](QVHost& host, std::shared_ptr<QVTesselCom> com) {
        EXPECT_EQ(&host, server.get());
        moved.push_back(com->hostname());
    };
    QVInternalMenuController controller(std::move(environment));
    const auto items = {"_westConnectMenuItem", "_eastConnectMenuItem"};
    // Without a host nothing moves and nothing is checked.
    controller.item("_westConnectMenuItem")->trigger();
    EXPECT_TRUE(moved.empty());
    EXPECT_TRUE(checkedItems(controller, items).empty());

    server = QVHost::hostWithInterfacesRole({}, QVPeerRoleServer);
    controller.item("_westConnectMenuItem")->trigger();
    EXPECT_EQ(checkedItems(controller, items), std::vector<std::string>{"_westConnectMenuItem"});
    controller.item("_eastConnectMenuItem")->trigger();
    EXPECT_EQ(checkedItems(controller, items), std::vector<std::string>{"_eastConnectMenuItem"});
    // The host gone, choosing east again keeps what is in force checked.
    const auto host = std::exchange(server, nullptr);
    controller.item("_eastConnectMenuItem")->trigger();
    EXPECT_EQ(checkedItems(controller, items), std::vector<std::string>{"_eastConnectMenuItem"});
    server = host;
    EXPECT_EQ(moved, (std::vector<std::string>{QVTesselCom::westTesselCom()->hostname(),
                                               QVTesselCom::eastTesselCom()->hostname()}));
    EXPECT_NE(moved[0], moved[1]);
}

TEST_F(InternalMenuTest, CrashItemsAskFirstHereAndSendTheCrashEventToTheTablet) {
    QVInternalMenuController::Environment environment;
    bool confirm = false;
    int crashes = 0;
    environment.confirmCrash = [&] { return confirm; };
    environment.crashProcess = [&] { ++crashes; };
    QVInternalMenuController controller(std::move(environment));
    controller.item("_internalMacCrashMenuItem")->trigger();
    EXPECT_EQ(crashes, 0);
    confirm = true;
    controller.item("_internalMacCrashMenuItem")->trigger();
    EXPECT_EQ(crashes, 1);

    std::vector<QVEventRecord> sent;
    controller.item("_internalClientCrashMenuItem")->trigger();  // no event service: nothing to send
    controller.setEventService([&](const QVEventRecord& event) { sent.push_back(event); });
    controller.item("_internalClientCrashMenuItem")->trigger();
    ASSERT_EQ(sent.size(), 1u);
    QVEventRecord expected{};
    expected[4] = 46;
    expected[8] = 1;
    EXPECT_EQ(sent[0], expected);
}

}  // namespace
