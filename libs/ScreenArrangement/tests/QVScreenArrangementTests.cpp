#include "NexelTestSupport.h"

#include <ScreenArrangement/QVScreenArrangementGeometry.h>
#include <ScreenArrangement/QVScreenArrangementManager.h>

#include <QVTestSupport/MainLoopWait.h>

#include <CorvexFoundation/CorvexLogBackend.h>
#include <CorvexFoundation/QVLogManager.h>
#include <CorvexFoundation/QVGeometry.h>
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVWriteData.h>
#include <Nexel/QVNexelServiceRequest.h>
#include <Platform/Device/JXSystemDisplayManager.h>
#include <Platform/Workspace/RecordingWorkspaceBackend.h>
#include <Platform/Workspace/Workspace.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <RuntimeSystem_v2/XRScreenSystem.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

namespace {

using Platform::makeRect;

TEST(QVScreenArrangementGeometryTest, DirectionAndAlignmentTable) {
    // A 1366 × 1024 display beside a 1440 × 900 screen at (0, 0).
    const Platform::Rect a = makeRect(5000, 5000, 1366, 1024), r = makeRect(0, 0, 1440, 900);
    struct Case {
        uint64_t direction, alignment;
        std::optional<QVScreenOrigin> origin;
    };
    const Case cases[] = {
        {0, 0, QVScreenOrigin{-1366, -62}}, {0, 1, QVScreenOrigin{-1366, 0}}, {0, 2, QVScreenOrigin{-1366, -124}},
        {0, 3, QVScreenOrigin{-1366, 0}},   {0, 4, QVScreenOrigin{-1366, -124}},
        {1, 0, QVScreenOrigin{1440, -62}},  {1, 1, QVScreenOrigin{1440, 0}},    {1, 2, QVScreenOrigin{1440, -124}},
        {1, 3, QVScreenOrigin{1440, 0}},    {1, 4, QVScreenOrigin{1440, -124}},
        {2, 0, QVScreenOrigin{37, -1024}},  {2, 1, QVScreenOrigin{0, -1024}},   {2, 2, QVScreenOrigin{74, -1024}},
        {2, 3, QVScreenOrigin{0, -1024}},   {2, 4, QVScreenOrigin{74, -1024}},
        {3, 0, QVScreenOrigin{37, 900}},    {3, 1, QVScreenOrigin{0, 900}},     {3, 2, QVScreenOrigin{74, 900}},
        {3, 3, QVScreenOrigin{0, 900}},     {3, 4, QVScreenOrigin{74, 900}},
        {4, 0, std::nullopt},               {1, 5, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.direction) + "/" + std::to_string(c.alignment));
        EXPECT_EQ(QVNexelScreenOrigin(c.direction, c.alignment, a, r), c.origin);
    }
    // Odd halves truncate toward zero: a 1365-wide display centred above.
    EXPECT_EQ(QVNexelScreenOrigin(2, 0, makeRect(0, 0, 1365, 10), r), (QVScreenOrigin{37, -10}));
    EXPECT_EQ(QVNexelScreenOrigin(0, 0, makeRect(0, 0, 10, 1001), r), (QVScreenOrigin{-10, -50}));
    // Bottom-up frames to global ones, against the screen at (0, 0).
    EXPECT_EQ(QVGlobalDisplayRect(makeRect(1440, -124, 1366, 1024), 900), makeRect(1440, 0, 1366, 1024));
    EXPECT_EQ(QVOriginScreenHeight({makeRect(-1920, 0, 1920, 1080), makeRect(0, 0, 1440, 900)}), 900);
    EXPECT_EQ(QVOriginScreenHeight({makeRect(5, 0, 1, 1)}), 0);
}

struct ChangeCounter : QVRuntimeObjectObserver {
    int changes = 0;
    void runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>&) override { ++changes; }
};

std::shared_ptr<XRScreenSystem> screens() { return XRGlobal::globalSystem()->screen(); }

std::shared_ptr<Platform::Screen> screenNamed(const std::string& name) {
    for (const auto& s : Platform::Screen::screens())
        if (s->displayNumber() == Platform::Display::displayIDForMonitorName(name)) return s;
    return nullptr;
}

TEST(ScreenListTest, ElementsAreTheirDisplaysByName) {
    using Platform::Plist::Dictionary;
    using Platform::Plist::Value;
    const auto entry = [](const char* name, int64_t id) {
        return Value(Dictionary{{"localizedName", Value(name)}, {"displayID", Value(id)}, {"vendor", Value(int64_t(0))},
                                {"frame", Value("{{0, 0}, {10, 10}}")}, {"isMirrored", Value(false)}});
    };
    const auto all = screens()->allScreens();
    const auto elements = [&] {
        std::vector<std::shared_ptr<XRRuntimeScreen>> out;
        for (const auto& o : all->value().value_or(QVArrayProperty::Objects{})) out.push_back(std::dynamic_pointer_cast<XRRuntimeScreen>(o));
        return out;
    };
    all->setPlistValue(Value(Platform::Plist::Array{entry("DP-1", 11), entry("HDMI-1", 22), entry("DP-2", 33)}));
    const auto before = elements();
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[1]->identifier(), "HDMI-1");
    // DP-1 gone, the others reordered: each element stays with its display.
    all->setPlistValue(Value(Platform::Plist::Array{entry("DP-2", 33), entry("HDMI-1", 22)}));
    const auto after = elements();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], before[2]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[0]->displayID()->value(), 33);
    EXPECT_EQ(before[1]->displayID()->value(), 22);
    // Two displays of one name keep their order among themselves.
    all->setPlistValue(Value(Platform::Plist::Array{entry("Unknown", 1), entry("Unknown", 2)}));
    const auto twins = elements();
    all->setPlistValue(Value(Platform::Plist::Array{entry("Unknown", 1), entry("DP-2", 33), entry("Unknown", 2)}));
    ASSERT_EQ(elements().size(), 3u);
    EXPECT_EQ(elements()[0], twins[0]);
    EXPECT_EQ(elements()[2], twins[1]);
    EXPECT_EQ(elements()[2]->displayID()->value(), 2);
    all->resetToDefault();
}

class ScreenArrangementTest : public NexelFrameworkTest {
protected:
    void SetUp() override {
        NexelFrameworkTest::SetUp();
        Platform::Workspace::setBackend(workspace);
        QVScreenArrangementEnvironment e;
        e.selectionScreen = [this] { return selection; };
        e.setSelectedScreen = [this](const std::shared_ptr<Platform::Screen>& s) { picked.push_back(s); };
        e.selectionDidChangeNotification = "TestSelectionDidChange";
        manager = QVScreenArrangementManager::managerWithEnvironment(e);
        screens()->allScreens()->resetToDefault();
        screens()->selectedScreenIndex()->setValue(XRNotFound);
    }
    void TearDown() override {
        manager.reset();
        if (JXDisplay::isDeviceDisplayEnabled()) jxRun(JXRuntimeManager::disableDisplay);
        Platform::Workspace::setBackend(nullptr);
        NexelFrameworkTest::TearDown();
    }
    void enableDisplay() {
        prepare();
        ASSERT_TRUE(enable(1366, 1024, false).isSuccess());
    }
    Platform::Rect nexelRoot() { return JXDeviceCore::deviceMonitor(*store)->rootRect; }

    std::shared_ptr<Platform::Workspace::RecordingWorkspaceBackend> workspace =
        std::make_shared<Platform::Workspace::RecordingWorkspaceBackend>();
    std::shared_ptr<QVScreenArrangementManager> manager;
    std::shared_ptr<Platform::Screen> selection;
    std::vector<std::shared_ptr<Platform::Screen>> picked;
};

TEST_F(ScreenArrangementTest, MovesTheVirtualDisplay) {
    QVCrashReporterLogClear();
    manager->moveNexelScreenInDirectionAlignment(1, 2);
    EXPECT_EQ(nexelLogCount("Couldn't find Nexel display to move"), 1);

    enableDisplay();
    // Below the first screen, left edges aligned: global (0, 900) is root (1920, 900).
    manager->moveNexelScreenInDirectionAlignment(3, 1);
    EXPECT_EQ(nexelLogCount("Successfully moved nexel display!"), 1);
    EXPECT_EQ(nexelRoot(), makeRect(1920, 900, 1366, 1024));
    EXPECT_FALSE(XRGlobal::globalSystem()->nexel()->reconfiguring()->value());
    // The same move again changes nothing.
    manager->moveNexelScreenInDirectionAlignment(3, 1);
    EXPECT_EQ(nexelLogCount("Nexel frame already in correct position"), 1);
    EXPECT_EQ(nexelLogCount("Successfully moved nexel display!"), 1);
    // Right of the rightmost screen, bottoms aligned: (1440, −124) lies above the root's top, so
    // the display takes the top and the other screens move 124 pixels down.
    manager->moveNexelScreenInDirectionAlignment(1, 2);
    EXPECT_EQ(nexelLogCount("Successfully moved nexel display!"), 2);
    EXPECT_EQ(nexelRoot(), makeRect(3360, 0, 1366, 1024));
    EXPECT_EQ(screenNamed("FIRST")->rootPixelRect(), makeRect(1920, 124, 1440, 900));
    EXPECT_EQ(screenNamed("BELOW")->rootPixelRect(), makeRect(1920, 1024, 1280, 1024));
    // Above the first screen the others would move 1024 pixels down, past the bottom this
    // desktop can grow to: the configuration fails and is cancelled.
    manager->moveNexelScreenInDirectionAlignment(2, 1);
    EXPECT_EQ(nexelLogCount("Error moving Nexel display: 1004"), 1);
    EXPECT_EQ(nexelRoot(), makeRect(3360, 0, 1366, 1024));
    // Left of the leftmost screen (LEFT, at the root's origin): the display takes the origin and
    // every other screen moves right by its width, the room above given back.
    manager->moveNexelScreenInDirectionAlignment(0, 1);
    EXPECT_EQ(nexelLogCount("Successfully moved nexel display!"), 3);
    EXPECT_EQ(nexelRoot(), makeRect(0, 0, 1366, 1024));
    EXPECT_EQ(screenNamed("LEFT")->rootPixelRect(), makeRect(1366, 0, 1920, 1080));
    EXPECT_EQ(screenNamed("FIRST")->rootPixelRect(), makeRect(3286, 0, 1440, 900));
    // The list published to the tablet reads the new origins once the change is delivered.
    Platform::Display::deliverReconfiguration(0, 0);
    ASSERT_TRUE(runMainLoopUntil([&] {
        const auto list = screens()->allScreens()->plistValue();
        if (!list || !list->array()) return false;
        for (const auto& entry : *list->array()) {
            const auto* vendor = entry.find("vendor");
            const auto* frame = entry.find("frame");
            if (vendor && frame && vendor->int64Value() == -1 && frame->string() &&
                *frame->string() == QVStringFromRect(makeRect(-3286, 0, 1366, 1024)))
                return true;
        }
        return false;
    }));
    // Direction 4 has no reference.
    manager->moveNexelScreenInDirectionAlignment(4, 0);
    EXPECT_EQ(nexelLogCount("No screen provided. Not moving Nexel screen"), 1);
}

TEST_F(ScreenArrangementTest, EndsMirroringBeforeMoving) {
    enableDisplay();
    auto& displays = JXSystemDisplayManager::sharedInstance();
    const auto first = JXDisplayIdentifier(Platform::Display::displayIDForMonitorName("FIRST"));
    displays.batchChanges([&](JXDisplayChangeBatch& batch) {
        batch.mirrorDisplaysWithPrimary({displays.nexelDisplay()->identifier()}, first);
    });
    ASSERT_TRUE(displays.nexelDisplay()->isMirroring());
    manager->moveNexelScreenInDirectionAlignment(3, 4);
    EXPECT_FALSE(displays.nexelDisplay()->isMirroring());
    // Below the first screen, right edges aligned: global (74, 900).
    EXPECT_EQ(nexelRoot(), makeRect(1994, 900, 1366, 1024));
}

TEST_F(ScreenArrangementTest, PublishesTheScreenListOnlyWhenItChanges) {
    auto counter = std::make_shared<ChangeCounter>();
    screens()->allScreens()->addObserver(counter);
    manager->rebuildScreenList();
    const auto list = screens()->allScreens()->plistValue();
    ASSERT_TRUE(list && list->array());
    ASSERT_EQ(list->array()->size(), 3u);
    const int after = counter->changes;
    EXPECT_GT(after, 0);
    manager->rebuildScreenList();
    Platform::Display::deliverReconfiguration(0, 0);
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    EXPECT_EQ(counter->changes, after);

    // The virtual display comes up: listed with vendor −1, and preferred as the selected screen.
    enableDisplay();
    Platform::Display::deliverReconfiguration(0, 0);
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    const auto grown = screens()->allScreens()->plistValue();
    ASSERT_EQ(grown->array()->size(), 4u);
    const auto nexel = screens()->nexelScreen();
    ASSERT_TRUE(nexel);
    EXPECT_EQ(uint32_t(nexel->displayID()->value()), JXDisplay::deviceDisplayID());
    EXPECT_EQ(screens()->selectedScreen()->displayID()->value(), nexel->displayID()->value());
    screens()->allScreens()->removeObserver(counter);
}

TEST_F(ScreenArrangementTest, SelectionFollowsOnlyWithATablet) {
    manager->rebuildScreenList();
    selection = screenNamed("LEFT");
    ASSERT_TRUE(selection);
    const int64_t before = screens()->selectedScreenIndex()->value();
    Platform::NotificationCenter::defaultCenter().post("TestSelectionDidChange");
    EXPECT_EQ(screens()->selectedScreenIndex()->value(), before);

    manager->hostDidConnect();
    Platform::NotificationCenter::defaultCenter().post("TestSelectionDidChange");
    ASSERT_NE(screens()->selectedScreen(), nullptr);
    EXPECT_EQ(uint32_t(screens()->selectedScreen()->displayID()->value()), selection->displayNumber());

    // The tablet picks another screen: the screen manager is asked for it.
    const auto below = screenNamed("BELOW");
    const auto list = screens()->allScreens()->plistValue();
    for (size_t i = 0; i < list->array()->size(); ++i)
        if (uint32_t(*(*list->array())[i].find("displayID")->int64Value()) == below->displayNumber())
            screens()->selectedScreenIndex()->setValue(int64_t(i));
    ASSERT_FALSE(picked.empty());
    EXPECT_EQ(picked.back(), below);

    manager->hostDidDisconnect();
    selection = screenNamed("FIRST");
    const int64_t kept = screens()->selectedScreenIndex()->value();
    Platform::NotificationCenter::defaultCenter().post("TestSelectionDidChange");
    EXPECT_EQ(screens()->selectedScreenIndex()->value(), kept);
}

TEST_F(ScreenArrangementTest, TabletRequestsReachTheMainQueueBounded) {
    enableDisplay();
    // From another thread: three moves coalesce into the latest; an alignment above 4 is refused.
    std::thread([&] {
        manager->didReceiveMoveNexelScreenInDirectionAlignment(3, 1);
        manager->didReceiveMoveNexelScreenInDirectionAlignment(3, 9);
        manager->didReceiveMoveNexelScreenInDirectionAlignment(3, 4);
        manager->didReceiveDisplaySystemPreferences();
        manager->didReceiveDisplaySystemPreferences();
    }).join();
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    EXPECT_EQ(nexelLogCount("Successfully moved nexel display!"), 1);
    EXPECT_EQ(nexelRoot(), makeRect(1994, 900, 1366, 1024));
    EXPECT_EQ(nexelLogCount("Refused a move with alignment 9"), 1);
    EXPECT_EQ(workspace->openedSettingsPanes().size(), 1u);
    EXPECT_EQ(workspace->openedSettingsPanes()[0].front(), "gnome-display-panel.desktop");
    // Served again once 2 s have passed.
    clock->advance(std::chrono::seconds(2));
    manager->didReceiveDisplaySystemPreferences();
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    EXPECT_EQ(workspace->openedSettingsPanes().size(), 2u);
}

TEST_F(ScreenArrangementTest, AFloodOfMovesKeepsTheLogFileFarBelowItsCap) {
    // The log file the process writes, as the program does, read whole.
    const auto log = [] {
        const auto tail = QVLogManager::sharedManager().tailDataWithMaxLength(2 * corvex_logger::kMaxLogFileSize);
        return tail ? std::string(tail->begin(), tail->end()) : std::string();
    };
    const auto lines = [&](const std::string& text) {
        const std::string all = log();
        size_t found = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++found;
        return found;
    };
    const size_t before = lines("Couldn't find Nexel display to move");
    const size_t bytesBefore = log().size();
    // Without the virtual display every move the main queue takes ends in the same line.
    const auto channel14 = QVService::serverServiceWithChannel<QVNexelService>(nullptr);
    channel14->addObserver(manager);
    const auto move = QVWriteData::writeDataWithPropertyList(Platform::Plist::Value(Platform::Plist::Dictionary{
        {"direction", Platform::Plist::Value(uint64_t(1))}, {"alignment", Platform::Plist::Value(uint64_t(2))}}));
    ASSERT_NE(move, nullptr);
    // Real time: the throttle's windows are what is measured (a virtual clock would jump them).
    Platform::Clock::setShared(nullptr);
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> sent{false};
    std::thread tablet([&] {
        for (int i = 0; i < 400000; ++i)
            channel14->streamDidReceiveMessageType(*QVReadData::readDataWithWriteData(*move), QVNexelMessageTypeMoveScreen);
        sent = true;
    });
    const bool done = runMainLoopUntil([&] { return sent.load(); }, std::chrono::minutes(5));
    tablet.join();
    ASSERT_TRUE(done);
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Five lines a second at most, whatever the number of moves taken.
    const size_t logged = lines("Couldn't find Nexel display to move") - before;
    EXPECT_GE(logged, 1u);
    EXPECT_LE(double(logged), 5 * (seconds + 1)) << seconds << " s";
    // The file grew by a few lines, not by a line per move (it would start anew past its cap).
    const size_t bytesAfter = log().size();
    EXPECT_GE(bytesAfter, bytesBefore);
    EXPECT_LT(bytesAfter - bytesBefore, corvex_logger::kMaxLogFileSize / 100);
}

}  // namespace
