// The screen-selection event rendering: routing, configuration per frontmost application, legacy
// mode across restarts, the badge, following the selection, stop, second start and release on
// disconnect. In-memory screens, the recording poster and workspace, the virtual clock.
#include "EventTestSupport.h"
#include "RenderingConfigTestSupport.h"
#include "ReplayTestSupport.h"

#include <Event/QVLegacyPinchUnit.h>
#include <Event/QVTrackpadHelper.h>
#include <Event/QVTrackpadPanUnit.h>
#include <Event/QVWicketEventRendering.h>

#include <Preferences/QVPreferencesService.h>

#include <Platform/Base/RunLoop.h>
#include <Platform/Base/UserDefaults.h>
#include <Platform/Workspace/Applications.h>
#include <Platform/Workspace/RecordingWorkspaceBackend.h>
#include <ScreenManagerUI/QVScreenManager.h>

#include <QVTestSupport/VirtualTime.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace event_test;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

namespace {

class RenderingTest : public ::testing::Test {
protected:
    void SetUp() override {
        time.setIdleJump(true);
        loadShippedRenderingConfig();
        Platform::UserDefaults::standard().removeObjectForKey(QVWicketEventRenderingLegacyModeKey);
        Platform::UserDefaults::standard().removeObjectForKey(QVWicketEventRenderingShowDebugLabelKey);
        Platform::Workspace::setBackend(workspace);
        manager.setIsNexelViewProvider([] { return false; });
        manager.setScreenSelection(scene.selection);
    }
    void TearDown() override {
        rendering.reset();
        Platform::Workspace::setBackend(nullptr);
        QVTrackpadHelper::mainHelper().stop();
    }
    std::unique_ptr<QVWicketEventRendering> make() {
        auto r = std::make_unique<QVWicketEventRendering>();
        r->setEventService(service);
        r->setPreferencesService(std::make_shared<QVPreferencesService>());
        r->setScreenManager(&manager);
        r->setFrontmostBundleIdentifierProvider([this] { return frontmost; });
        return r;
    }
    void activate(std::optional<std::string> id) {
        frontmost = std::move(id);
        Platform::Workspace::notificationCenter().post(
            Platform::Workspace::kWorkspaceDidActivateApplicationNotification);
    }
    // The enabled units each type reaches, in call order.
    std::map<int, Strings> routing() const {
        std::map<int, Strings> table;
        for (const auto& unit : rendering->renderingEngine()->renderingUnits())
            for (uint8_t type : unit->compatibleEventTypes())
                if (!unit->isEnabled()) table[type].push_back(unit->className());
        return table;
    }
    Strings enabledGestureUnits() const {
        Strings names;
        for (const auto& unit : rendering->gestureUnits())
            if (!unit->isEnabled()) names.push_back(unit->className());
        return names;
    }

    VirtualTime time;
    ReplayScene scene;
    QVScreenManager manager;
    std::shared_ptr<QVEventService> service = std::make_shared<QVEventService>();
    std::shared_ptr<Platform::Workspace::RecordingWorkspaceBackend> workspace =
        std::make_shared<Platform::Workspace::RecordingWorkspaceBackend>();
    std::optional<std::string> frontmost;
    std::unique_ptr<QVWicketEventRendering> rendering;
};

TEST_F(RenderingTest, RoutingOrderPerTypeWithEveryUnitEnabled) {
    rendering = make();
    rendering->start();
    const auto units = rendering->wicketUnits();
    ASSERT_EQ(units.size(), 14u);
    for (const auto& unit : units) unit->setDisabled(false);
    const auto table = routing();
    const std::map<int, Strings> expected = {
        {1, {"QVTrackpadPanUnit", "QVCursorUnit", "QVPenUnit"}},
        {2, {"QVCursorUnit", "QVPenUnit"}},
        {4, {"QVTrackpadPanUnit", "QVPenUnit"}},
        {5, {"QVPenUnit"}},
        {7, {"QVMouseUnit"}},
        {20, {"QVMouseUnit"}},
        {21, {"QVLegacyPanUnit", "QVTrackpadPanUnit", "QVSpaceKeyPanUnit"}},
        {23, {"QVTrackpadPanUnit", "QVSpaceKeyPanUnit"}},
        {24, {"QVLegacyPinchUnit", "QVTrackpadPanUnit", "QVTrackpadPinchUnit"}},
        {26, {"QVLegacyPinchUnit", "QVTrackpadPinchUnit"}},
        {27, {"QVSelectionUnit"}},
        {41, {"QVSelectionUnit"}},
        {42, {"QVSidebarButtonUnit"}},
        {44, {"QVKeyUnit"}},
        {45, {"QVKeyComboUnit"}},
        {48, {"QVLegacyRotationUnit", "QVTrackpadRotationUnit"}},
    };
    for (const auto& [type, names] : expected) EXPECT_EQ(table.count(type) ? table.at(type) : Strings{}, names) << type;
    for (int type : {0, 43, 46, 47, 51, 254}) EXPECT_FALSE(table.count(type)) << type;
}

TEST_F(RenderingTest, ConfigurationAtStartAndOnActivation) {
    rendering = make();
    rendering->start();
    EXPECT_EQ(enabledGestureUnits(), (Strings{"QVTrackpadPanUnit", "QVTrackpadPinchUnit", "QVTrackpadRotationUnit"}));
    EXPECT_TRUE(rendering->debugCursorUnit()->isEnabled());  // disabled
    EXPECT_GE(logCount("Rendering for `(null)` config: "), 1);

    activate("org.gimp.GIMP");
    EXPECT_EQ(enabledGestureUnits(), (Strings{"QVSpaceKeyPanUnit", "QVLegacyPinchUnit", "QVTrackpadRotationUnit"}));
    EXPECT_EQ(rendering->legacyPinchUnit()->modifierKey(), 0x40000u);
    EXPECT_GE(logCount("Rendering for `org.gimp.GIMP` config: "), 1);
    // Pen-down and pinch-begin no longer reach the trackpad pan unit.
    const auto table = routing();
    EXPECT_EQ(table.at(1), Strings{"QVPenUnit"});
    EXPECT_EQ(table.at(24), Strings{"QVLegacyPinchUnit"});
    EXPECT_TRUE(rendering->debugCursorUnit()->isEnabled());
    rendering->debugCursorUnit()->setDisabled(false);
    activate("org.example.other");
    EXPECT_EQ(enabledGestureUnits(), (Strings{"QVTrackpadPanUnit", "QVTrackpadPinchUnit", "QVTrackpadRotationUnit"}));
    EXPECT_FALSE(rendering->debugCursorUnit()->isEnabled());
}

TEST_F(RenderingTest, LegacyModeAppliesAtOnceAndSurvivesARestart) {
    rendering = make();
    rendering->start();
    rendering->setLegacyMode(true);
    EXPECT_EQ(enabledGestureUnits(), (Strings{"QVLegacyPanUnit", "QVLegacyPinchUnit", "QVTrackpadRotationUnit"}));
    rendering.reset();
    rendering = make();
    EXPECT_TRUE(rendering->legacyMode());
    rendering->start();
    activate("org.gimp.GIMP");
    EXPECT_EQ(enabledGestureUnits(), (Strings{"QVLegacyPanUnit", "QVLegacyPinchUnit", "QVTrackpadRotationUnit"}));
    rendering->setLegacyMode(false);
    EXPECT_EQ(enabledGestureUnits(), (Strings{"QVSpaceKeyPanUnit", "QVLegacyPinchUnit", "QVTrackpadRotationUnit"}));
    EXPECT_FALSE(make()->legacyMode());
}

TEST_F(RenderingTest, BadgeShowsTheLabelWhileTheOptionIsOn) {
    rendering = make();
    rendering->setShowDebugDockLabel(true);  // before start: only the flag and the badge
    rendering->start();
    activate("org.kde.krita");
    rendering->setShowDebugDockLabel(false);
    activate("org.gimp.GIMP");
    using Badges = std::vector<std::optional<std::string>>;
    EXPECT_EQ(workspace->badgeHistory(), (Badges{"Default", "Default", "Krita", std::nullopt}));
    EXPECT_TRUE(make()->legacyMode() == false);
}

TEST_F(RenderingTest, UnitsFollowTheManagersSelectionUntilStop) {
    rendering = make();
    rendering->start();
    auto moved = manager.screenSelection()->copyWithZone();
    moved->setFrame(Platform::makeRect(300, 200, 640, 400));
    manager.setScreenSelection(moved);
    for (const auto& unit : rendering->wicketUnits()) EXPECT_EQ(unit->screenSelection(), manager.screenSelection());

    rendering->stop();
    const auto config = rendering->currentConfig();
    activate("org.gimp.GIMP");
    EXPECT_EQ(rendering->currentConfig(), config);
    const auto held = manager.screenSelection();
    auto again = held->copyWithZone();
    again->setFrame(Platform::makeRect(100, 100, 640, 400));
    manager.setScreenSelection(again);
    EXPECT_EQ(rendering->wicketUnits().front()->screenSelection(), held);
    // Still rendered.
    QVEventStruct move = makeEvent(QVEventMouseMovedType, 0, 0);
    rendering->renderingEngine()->eventServiceDidReceiveEvent(*service, &move);
    EXPECT_EQ(scene.poster->events().size(), 1u);
    const int never = logCount("it was never started. Bail out");
    rendering->stop();
    EXPECT_EQ(logCount("it was never started. Bail out"), never + 1);
}

TEST_F(RenderingTest, SecondStartIsRefusedAndDisconnectEndsGestures) {
    rendering = make();
    rendering->start();
    const auto engine = rendering->renderingEngine();
    rendering->start();
    EXPECT_EQ(rendering->renderingEngine(), engine);
    EXPECT_GE(logCount("Rendering was started already. Bail out"), 1);

    activate("org.gimp.GIMP");
    QVEventStruct begin = makeEvent(QVEventPinchBeginType);
    begin.payload.pinch.pointA = {-0.1f, 0};
    begin.payload.pinch.pointB = {0.1f, 0};
    begin.info.pinchInfo.scale = 1;
    engine->eventServiceDidReceiveEvent(*service, &begin);
    EXPECT_EQ(scene.poster->modifierFlags(), 0x40000u);
    // What the posting center holds beyond the gesture goes too: a key and a button.
    auto& center = QVMacEventCenter::sharedCenter();
    center.HIDKey().postKeyCodeKeyState(0, 0);
    const auto down = QVMacEventTap::copyMouseEventWithTypeLocationMouseButtonFlags(
        Platform::SyntheticEventType::LeftMouseDown, {300, 200}, 0, 0x40000);
    center.HIDTap().postCGEvent(&down);
    ASSERT_TRUE(scene.poster->isKeyDown(0));
    ASSERT_EQ(scene.poster->pressedButtons(), 1u);
    ASSERT_EQ(scene.poster->cursorHideCount(), 1);
    service->didDisconnect();
    ASSERT_TRUE(Platform::RunLoop::main().runUntil([&] { return scene.poster->cursorHideCount() == 0; }, 1s));
    EXPECT_EQ(scene.poster->modifierFlags(), 0u);
    EXPECT_FALSE(scene.poster->isKeyDown(0));
    EXPECT_EQ(scene.poster->pressedButtons(), 0u);
}

TEST_F(RenderingTest, WithoutASelectionTheManagerGetsTheDefaultOne) {
    QVScreenManager empty;
    empty.setIsNexelViewProvider([] { return false; });
    rendering = make();
    rendering->setScreenManager(&empty);
    rendering->start();
    ASSERT_TRUE(empty.screenSelection());
    for (const auto& unit : rendering->wicketUnits())
        if (unit != rendering->debugCursorUnit()) {
            EXPECT_EQ(unit->screenSelection(), empty.screenSelection());
        }
    rendering.reset();
}

}  // namespace

namespace {

TEST_F(RenderingTest, AnApplicationSwitchMidGestureLeavesNothingPressed) {
    rendering = make();
    rendering->start();
    activate("org.kde.krita");
    QVEventStruct begin = makeEvent(QVEventPinchBeginType);
    begin.payload.pinch.pointA = {-0.1f, 0};
    begin.payload.pinch.pointB = {0.1f, 0};
    begin.info.pinchInfo.scale = 1;
    rendering->renderingEngine()->eventServiceDidReceiveEvent(*service, &begin);
    EXPECT_EQ(scene.poster->modifierFlags(), 0x40000u);
    EXPECT_EQ(scene.poster->cursorHideCount(), 1);
    activate("org.example.other");
    EXPECT_EQ(scene.poster->modifierFlags(), 0u);
    EXPECT_EQ(scene.poster->cursorHideCount(), 0);
    // The rest of that pinch goes to the trackpad pinch unit, which saw no begin: ignored.
    const int ignored = logCount("no gesture began");
    QVEventStruct moved = begin;
    moved.header.type = QVEventPinchMovedType;
    rendering->renderingEngine()->eventServiceDidReceiveEvent(*service, &moved);
    EXPECT_EQ(logCount("no gesture began"), ignored + 1);
    EXPECT_EQ(scene.poster->modifierFlags(), 0u);
}

}  // namespace
