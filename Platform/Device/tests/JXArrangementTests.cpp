// Moving the virtual display around the desktop's other monitors: the root has no negative
// coordinates, so a display left of or above the desktop takes x = 0 (y = 0) and the other
// monitors make room; room no longer needed is given back.
#include "JXTestSupport.h"

#include <Platform/Device/JXConstants.h>
#include <Platform/Device/JXSystemDisplayManager.h>

#include <map>

namespace {

using Platform::makeRect;
using Platform::Rect;
using Platform::Size;

using Layout = std::map<std::string, Rect>;

// FIRST (primary) at the root's origin with two monitors on its right.
const std::vector<Platform::Display::DisplayDescription> kAtOrigin = {
    jxTestMonitor("FIRST", 0, 0, 1440, 900, true), jxTestMonitor("SECOND", 1440, 0, 1920, 1080),
    jxTestMonitor("THIRD", 3360, 0, 1280, 1024)};
// FIRST 1000 pixels right of the root's origin: less room on its left than the display needs.
const std::vector<Platform::Display::DisplayDescription> kNarrowRoom = {
    jxTestMonitor("FIRST", 1000, 0, 1440, 900, true), jxTestMonitor("SECOND", 2440, 0, 1920, 1080),
    jxTestMonitor("THIRD", 1000, 900, 1280, 1024)};
// FIRST 1920 pixels right of the root's origin, LEFT filling that room.
const std::vector<Platform::Display::DisplayDescription> kBesideLeft = {
    jxTestMonitor("FIRST", 1920, 0, 1440, 900, true), jxTestMonitor("LEFT", 0, 0, 1920, 1080),
    jxTestMonitor("BELOW", 1920, 900, 1280, 1024)};

Layout layoutOf(const std::vector<Platform::Display::DisplayDescription>& monitors) {
    Layout layout;
    for (const auto& m : monitors) layout[m.name] = m.frame;
    return layout;
}

class JXArrangementTest : public JXMemoryTest {
protected:
    // The desktop with these monitors on a root of that size, growable up to maxRoot; the device
    // plugged and prepared, its display enabled at 1366 × 1024.
    void start(const std::vector<Platform::Display::DisplayDescription>& monitors, Size root, Size maxRoot) {
        fake->setDisplays(monitors);
        store = std::make_shared<JXMemoryStateStore>(fake, root, maxRoot);
        device = JXDeviceSimulator(store);
        JXSetStateStore(store);
        Platform::Screen::refresh();
        prepare();
        ASSERT_TRUE(enable(1366, 1024, false).isSuccess());
    }
    static JXResult moveTo(double x, double y) {
        return JXDeviceCore::shared().performAndWait(
            [x, y](JXStateStore& s) { return JXDeviceCore::moveTo(s, Platform::Point{x, y}); });
    }
    Layout layout() const {
        Layout found;
        for (const auto& m : store->monitors()) found[m.name] = m.rootRect;
        return found;
    }
    // The layout with the display at device and every other monitor moved by (dx, dy).
    static Layout shifted(Layout others, double dx, double dy, Rect device) {
        for (auto& [name, rect] : others) rect.origin = Platform::Point{rect.origin.x + dx, rect.origin.y + dy};
        others[JXDeviceDisplayMonitorName] = device;
        return others;
    }
};

TEST_F(JXArrangementTest, MovesMakeRoomLeftAndAboveOnlyAsFarAsNeeded) {
    struct Case {
        const char* name;
        const std::vector<Platform::Display::DisplayDescription>* monitors;
        Size root, maxRoot;
        Platform::Point origin;  // relative to FIRST's top-left corner
        // Expected: the others' shift, the display's root rectangle and the root's size; or
        // the refusal, with nothing changed.
        double dx, dy;
        Rect device;
        Size rootAfter;
        long error = 0;
    };
    const Size big{16384, 8192};
    const Case cases[] = {
        {"left of a first screen at the origin, tops aligned", &kAtOrigin, {4640, 1080}, big, {-1366, 0},
         1366, 0, makeRect(0, 0, 1366, 1024), {6006, 1080}},
        {"left, bottoms aligned: room on two sides", &kAtOrigin, {4640, 1080}, big, {-1366, -124},
         1366, 124, makeRect(0, 0, 1366, 1024), {6006, 1204}},
        {"above a first screen at the origin", &kAtOrigin, {4640, 1080}, big, {0, -1024},
         0, 1024, makeRect(0, 0, 1366, 1024), {4640, 2104}},
        {"right of the rightmost", &kAtOrigin, {4640, 1080}, big, {4640, 0},
         0, 0, makeRect(4640, 0, 1366, 1024), {6006, 1080}},
        {"below the first screen", &kAtOrigin, {4640, 1080}, big, {0, 900},
         0, 0, makeRect(0, 900, 1366, 1024), {4640, 1924}},
        {"left, wider than the room on the left", &kNarrowRoom, {4360, 1924}, big, {-1366, 0},
         366, 0, makeRect(0, 0, 1366, 1024), {4726, 1924}},
        {"left of a first screen with room on its left", &kBesideLeft, {6400, 2400}, big, {-1366, 0},
         0, 0, makeRect(554, 0, 1366, 1024), {6400, 2400}},
        {"above, where the root cannot grow down", &kBesideLeft, {6400, 2400}, {6400, 2400}, {0, -1024},
         0, 0, {}, {}, JXDeviceErrorDoesNotFit},
        {"left, bottoms aligned, where the root cannot grow down", &kAtOrigin, {4640, 1080}, {8192, 1100}, {-1366, -124},
         0, 0, {}, {}, JXDeviceErrorDoesNotFit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start(*c.monitors, c.root, c.maxRoot));
        const Layout before = layout();
        const Size rootBefore = store->rootSize();
        const JXResult moved = moveTo(c.origin.x, c.origin.y);
        if (c.error) {
            ASSERT_TRUE(moved.error());
            EXPECT_EQ(moved.error()->code, c.error);
            EXPECT_EQ(layout(), before);
            EXPECT_EQ(store->rootSize(), rootBefore);
        } else {
            ASSERT_TRUE(moved.isSuccess()) << moved.description();
            EXPECT_EQ(layout(), shifted(layoutOf(*c.monitors), c.dx, c.dy, c.device));
            EXPECT_EQ(store->rootSize(), c.rootAfter);
            // The screens follow: the display's frame, relative to the first screen, is where
            // it was asked to go (y up from the first screen's bottom).
            const auto screen = JXDisplay::deviceDisplay()->screen();
            ASSERT_TRUE(screen);
            EXPECT_EQ(screen->frame(), makeRect(c.origin.x, 900 - c.origin.y - 1024, 1366, 1024));
        }
        // Off again: every monitor where the desktop put it, the root as it was.
        ASSERT_TRUE(jxRun(JXRuntimeManager::disableDisplay).isSuccess());
        EXPECT_EQ(layout(), layoutOf(*c.monitors));
        EXPECT_EQ(store->rootSize(), c.root);
        EXPECT_TRUE(store->numbers(JXRecords::Room).empty());
    }
}

TEST_F(JXArrangementTest, LeftRightLeftLeavesNoGapAndNoDrift) {
    ASSERT_NO_FATAL_FAILURE(start(kAtOrigin, {4640, 1080}, {16384, 8192}));
    const Layout desktop = layoutOf(kAtOrigin);
    const Layout left = shifted(desktop, 1366, 0, makeRect(0, 0, 1366, 1024));
    const Layout right = shifted(desktop, 0, 0, makeRect(4640, 0, 1366, 1024));
    ASSERT_TRUE(moveTo(-1366, 0).isSuccess());
    EXPECT_EQ(layout(), left);
    ASSERT_TRUE(moveTo(4640, 0).isSuccess());
    EXPECT_EQ(layout(), right);
    EXPECT_EQ(store->rootSize(), (Size{6006, 1080}));
    ASSERT_TRUE(moveTo(-1366, 0).isSuccess());
    EXPECT_EQ(layout(), left);
    // Left again changes nothing.
    ASSERT_TRUE(moveTo(-1366, 0).isSuccess());
    EXPECT_EQ(layout(), left);
    // Above: the room on the left is given back, the root shrinks to what is used.
    ASSERT_TRUE(moveTo(0, -1024).isSuccess());
    EXPECT_EQ(layout(), shifted(desktop, 0, 1024, makeRect(0, 0, 1366, 1024)));
    EXPECT_EQ(store->rootSize(), (Size{4640, 2104}));
    // The published list reads the new origins: FIRST stays the origin, the display above it.
    Layout expected = desktop;
    expected[JXDeviceDisplayMonitorName] = makeRect(0, -1024, 1366, 1024);
    Layout bounds;
    for (const auto& d : JXSystemDisplayManager::sharedInstance().availableDisplays()) {
        for (const auto& [name, rect] : expected)
            if (d->identifier().integer() == Platform::Display::displayIDForMonitorName(name)) bounds[name] = d->bounds();
    }
    EXPECT_EQ(bounds, expected);
}

TEST_F(JXArrangementTest, AMonitorTheWindowSystemWillNotMoveLeavesTheDesktopAsItWas) {
    ASSERT_NO_FATAL_FAILURE(start(kAtOrigin, {4640, 1080}, {16384, 8192}));
    const Layout before = layout();
    // FIRST moves, SECOND is refused: FIRST goes back, the display stays where it was.
    JXSetStateStore(std::make_shared<JXRefusingStore>(store, 1, 1));
    const JXResult left = moveTo(-1366, 0);
    ASSERT_TRUE(left.error());
    EXPECT_EQ(left.error()->code, JXDeviceErrorWindowSystem);
    EXPECT_EQ(layout(), before);
    EXPECT_TRUE(store->numbers(JXRecords::Room).empty());
    // Once the window system agrees again, the same move makes the room.
    ASSERT_TRUE(moveTo(-1366, 0).isSuccess());
    EXPECT_EQ(layout(), shifted(layoutOf(kAtOrigin), 1366, 0, makeRect(0, 0, 1366, 1024)));
}

TEST_F(JXArrangementTest, ASizeChangeKeepsTheDisplayOnItsSideOfTheFirstScreenAndMirroringGivesTheRoomBack) {
    ASSERT_NO_FATAL_FAILURE(start(kAtOrigin, {4640, 1080}, {16384, 8192}));
    const Layout desktop = layoutOf(kAtOrigin);
    ASSERT_TRUE(moveTo(-1366, -124).isSuccess());
    // Smaller: its right edge stays on the first screen's left edge, its top where it was.
    ASSERT_TRUE(configure(1024, 768, false).isSuccess());
    EXPECT_EQ(layout(), shifted(desktop, 1024, 124, makeRect(0, 0, 1024, 768)));
    EXPECT_EQ(store->rootSize(), (Size{5664, 1204}));
    // Above, then larger: its bottom edge stays on the first screen's top edge, the room above grows.
    ASSERT_TRUE(moveTo(0, -768).isSuccess());
    EXPECT_EQ(layout(), shifted(desktop, 0, 768, makeRect(0, 0, 1024, 768)));
    ASSERT_TRUE(configure(1366, 1024, false).isSuccess());
    EXPECT_EQ(layout(), shifted(desktop, 0, 1024, makeRect(0, 0, 1366, 1024)));
    EXPECT_EQ(store->rootSize(), (Size{4640, 2104}));

    auto& displays = JXSystemDisplayManager::sharedInstance();
    const auto nexel = displays.nexelDisplay();
    ASSERT_TRUE(nexel);
    const auto first = JXDisplayIdentifier(Platform::Display::displayIDForMonitorName("FIRST"));
    displays.batchChanges([&](JXDisplayChangeBatch& batch) { batch.mirrorDisplaysWithPrimary({nexel->identifier()}, first); });
    EXPECT_EQ(layout(), shifted(desktop, 0, 0, desktop.at("FIRST")));
    EXPECT_EQ(store->rootSize(), (Size{4640, 1080}));
}

}  // namespace
