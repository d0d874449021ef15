#include <Platform/Base/NotificationCenter.h>
#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Platform;
using namespace Platform::Display;

DisplayDescription monitor(const char* name, double x, double y, double w, double h, bool primary = false,
                           double scale = 1) {
    DisplayDescription d;
    d.name = name;
    d.frame = makeRect(x, y, w, h);
    d.isMain = primary;
    d.scale = scale;
    return d;
}

// The arrangement of a primary screen with one to its left and one below it, in root pixels.
const DisplayDescription kFirst = monitor("FIRST", 1920, 0, 1440, 900, true);
const DisplayDescription kLeft = monitor("LEFT", 0, 0, 1920, 1080);
const DisplayDescription kBelow = monitor("BELOW", 1920, 900, 1280, 1024);

std::vector<std::string> names(const std::vector<std::shared_ptr<Screen>>& screens) {
    std::vector<std::string> result;
    for (const auto& s : screens) result.push_back(s->name());
    return result;
}

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override { setBackend(fake); }
    void TearDown() override {
        Screen::setMainScreenProvider({});
        setBackend(nullptr);
    }
    std::shared_ptr<FakeDisplayBackend> fake = std::make_shared<FakeDisplayBackend>();
};

TEST_F(ScreenTest, MonitorsBecomeScreensInCocoaPointsAnchoredAtTheFirstScreen) {
    fake->setDisplays({kLeft, kBelow, kFirst});
    const auto screens = Screen::screens();
    ASSERT_EQ(names(screens), (std::vector<std::string>{"FIRST", "LEFT", "BELOW"}));
    const Rect expected[] = {makeRect(0, 0, 1440, 900), makeRect(-1920, -180, 1920, 1080), makeRect(0, -1024, 1280, 1024)};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(screens[i]->frame(), expected[i]) << screens[i]->name();
        EXPECT_EQ(screens[i]->backingScaleFactor(), 1);
        const auto description = screens[i]->deviceDescription();
        EXPECT_EQ(description.screenNumber, displayIDForMonitorName(screens[i]->name()));
        EXPECT_EQ(description.deviceSize, expected[i].size);
    }
    EXPECT_EQ(screens[0]->rootPixelRect(), kFirst.frame);
    EXPECT_EQ(Screen::mainScreen(), screens[0]);
    EXPECT_EQ(Screen::screenForDisplayNumber(displayIDForMonitorName("BELOW")), screens[2]);
    EXPECT_EQ(Screen::screenForDisplayNumber(12345), nullptr);

    const auto& below = screens[2];
    EXPECT_EQ(below->rootPixelFromScreenPoint({100, 232}), (Point{2020, 1132}));
    EXPECT_EQ(below->screenPointFromRootPixel({2020, 1132}), (Point{100, 232}));
    EXPECT_EQ(screens[1]->rootPixelFromScreenPoint({0, 0}), (Point{0, 0}));
    EXPECT_EQ(screens[1]->screenPointFromRootPixel({0, 0}), (Point{0, 0}));
}

TEST_F(ScreenTest, FirstScreenIsThePrimaryElseTheOneAtTheRootOriginElseTheFirstListed) {
    auto notPrimary = kFirst;
    notPrimary.isMain = false;
    const struct {
        std::vector<DisplayDescription> displays;
        std::string first;
        Rect firstFrame;
    } cases[] = {
        {{kLeft, kBelow, kFirst}, "FIRST", makeRect(0, 0, 1440, 900)},
        {{kBelow, notPrimary, kLeft}, "LEFT", makeRect(0, 0, 1920, 1080)},
        {{kBelow, notPrimary}, "BELOW", makeRect(0, 0, 1280, 1024)},
    };
    for (const auto& c : cases) {
        fake->setDisplays(c.displays);
        const auto screens = Screen::screens();
        ASSERT_EQ(screens.size(), c.displays.size());
        EXPECT_EQ(screens[0]->name(), c.first);
        EXPECT_EQ(screens[0]->frame(), c.firstFrame);
    }
}

TEST_F(ScreenTest, ScaleTwoHalvesThePointsAndDoublesTheHelpers) {
    auto retina = kBelow;
    retina.scale = 2;
    auto odd = kLeft;
    odd.scale = 3;  // only 2 is a backing scale
    fake->setDisplays({kFirst, retina, odd});
    const auto screens = Screen::screens();
    ASSERT_EQ(screens.size(), 3u);
    EXPECT_EQ(screens[1]->backingScaleFactor(), 2);
    EXPECT_EQ(screens[1]->frame(), makeRect(0, -512, 640, 512));
    EXPECT_EQ(screens[1]->deviceDescription().deviceSize, (Size{640, 512}));
    EXPECT_EQ(screens[1]->rootPixelFromScreenPoint({100, 232}), (Point{2120, 1364}));
    EXPECT_EQ(screens[1]->screenPointFromRootPixel({2120, 1364}), (Point{100, 232}));
    EXPECT_EQ(screens[2]->backingScaleFactor(), 1);
    EXPECT_EQ(screens[2]->frame(), makeRect(-1920, -180, 1920, 1080));
}

TEST_F(ScreenTest, ScreenKeepsItsIdentityAndItsLastFactsWhileDetached) {
    auto left = kLeft;
    left.edid.assign(128, 0);
    for (int i = 1; i < 7; ++i) left.edid[i] = 0xFF;
    left.edid[8] = 0x69;
    left.edid[9] = 0x58;
    fake->setDisplays({kFirst, left});
    const auto held = Screen::screens()[1];
    EXPECT_EQ(held->vendorNumber(), 0x6958u);

    fake->setDisplays({kFirst});
    EXPECT_EQ(names(Screen::screens()), std::vector<std::string>{"FIRST"});
    EXPECT_FALSE(held->isAttached());
    EXPECT_EQ(held->frame(), makeRect(-1920, -180, 1920, 1080));
    EXPECT_EQ(held->edid(), left.edid);
    EXPECT_EQ(Screen::screenForDisplayNumber(held->displayNumber()), held);

    auto moved = kLeft;
    moved.frame.origin.y = 900;
    fake->setDisplays({kFirst, moved});
    ASSERT_EQ(Screen::screens().size(), 2u);
    EXPECT_EQ(Screen::screens()[1], held);
    EXPECT_TRUE(held->isAttached());
    EXPECT_EQ(held->frame(), makeRect(-1920, -1080, 1920, 1080));
    EXPECT_TRUE(held->edid().empty());
}

TEST_F(ScreenTest, CollidingNamesGiveTheLaterScreenTheNextFreeNumber) {
    // "QV-332789" and "QV-529192" share the FNV-1a hash 3683639307.
    const DisplayID shared = displayIDForMonitorName("QV-332789");
    ASSERT_EQ(displayIDForMonitorName("QV-529192"), shared);
    const auto a = monitor("QV-332789", 0, 0, 800, 600, true);
    const auto b = monitor("QV-529192", 800, 0, 800, 600);

    fake->setDisplays({a});
    fake->setDisplays({b, a});  // b is listed first but came later
    auto screens = Screen::screens();
    ASSERT_EQ(names(screens), (std::vector<std::string>{"QV-332789", "QV-529192"}));
    EXPECT_EQ(screens[0]->displayNumber(), shared);
    EXPECT_EQ(screens[1]->displayNumber(), shared + 1);
    const auto later = screens[1];

    // The later one keeps its number when the earlier goes, and both keep theirs when it returns.
    fake->setDisplays({b});
    EXPECT_EQ(Screen::screens()[0], later);
    EXPECT_EQ(Screen::screens()[0]->displayNumber(), shared + 1);
    fake->setDisplays({b, a});
    screens = Screen::screens();
    EXPECT_EQ(screens[0]->name(), "QV-332789");
    EXPECT_EQ(screens[0]->displayNumber(), shared);
    EXPECT_EQ(screens[1], later);

    // Without earlier numbers the later-listed name moves on.
    auto numbered = std::vector<DisplayDescription>{monitor("QV-332789", 0, 0, 1, 1), monitor("QV-529192", 0, 0, 1, 1),
                                                    monitor("X", 0, 0, 1, 1)};
    assignDisplayIDs(numbered, {});
    EXPECT_EQ(numbered[0].displayID, shared);
    EXPECT_EQ(numbered[1].displayID, shared + 1);
    EXPECT_EQ(numbered[2].displayID, displayIDForMonitorName("X"));
}

struct OrderRecorder {
    std::vector<std::string> events;
    static void notice(DisplayID display, uint32_t flags, void* userInfo) {
        auto* self = static_cast<OrderRecorder*>(userInfo);
        const auto screen = Screen::screenForDisplayNumber(display);
        self->events.push_back("notice " + (screen ? screen->name() : "?") + " " + std::to_string(flags) +
                               " screens " + std::to_string(Screen::screens().size()));
    }
};

TEST_F(ScreenTest, ListChangesBeforeTheNoticesAndTheNotificationComesLast) {
    fake->setDisplays({kFirst});
    ASSERT_EQ(Screen::screens().size(), 1u);
    OrderRecorder recorder;
    ASSERT_TRUE(registerReconfigurationCallback(&OrderRecorder::notice, &recorder));
    auto observation = NotificationCenter::defaultCenter().addObserver(
        ScreenParametersDidChangeNotification, nullptr, [&](const Notification&) {
            recorder.events.push_back("notification screens " + std::to_string(Screen::screens().size()));
        });
    fake->setDisplays({kFirst, kLeft, kBelow});
    fake->setDisplays({kFirst, kLeft, kBelow});  // nothing changed: nothing said
    auto moved = kBelow;
    moved.frame.origin.x = 2000;
    fake->setDisplays({kFirst, moved});
    removeReconfigurationCallback(&OrderRecorder::notice, &recorder);

    const std::string added = std::to_string(DisplayAddFlag | DisplayEnabledFlag | DisplayDesktopShapeChangedFlag);
    const std::string movedFlags = std::to_string(DisplayMovedFlag | DisplayDesktopShapeChangedFlag);
    const std::string removed = std::to_string(DisplayRemoveFlag | DisplayDisabledFlag | DisplayDesktopShapeChangedFlag);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{
                                   "notice LEFT " + added + " screens 3",
                                   "notice BELOW " + added + " screens 3",
                                   "notification screens 3",
                                   "notice BELOW " + movedFlags + " screens 2",
                                   "notice LEFT " + removed + " screens 2",
                                   "notification screens 2",
                               }));
}

TEST_F(ScreenTest, MonitorsAreClippedToTheRootWindow) {
    fake->setRootSize(Size{3200, 1900});
    const auto partly = monitor("PARTLY", 3000, 1000, 400, 1000);
    const auto outside = monitor("OUTSIDE", 3300, 0, 640, 480);
    fake->setDisplays({kFirst, partly, outside});
    const auto screens = Screen::screens();
    ASSERT_EQ(screens.size(), 3u);
    EXPECT_EQ(screens[1]->rootPixelRect(), makeRect(3000, 1000, 200, 900));
    EXPECT_EQ(screens[1]->frame(), makeRect(1080, -1000, 200, 900));
    EXPECT_EQ(screens[2]->deviceDescription().deviceSize, (Size{0, 0}));
    EXPECT_EQ(screens[2]->frame().size, (Size{0, 0}));
}

TEST_F(ScreenTest, MainScreenIsTheWindowLayersElseTheFirst) {
    fake->setDisplays({kFirst, kLeft});
    const auto left = Screen::screens()[1];
    std::shared_ptr<Screen> answer;
    Screen::setMainScreenProvider([&] { return answer; });
    EXPECT_EQ(Screen::mainScreen(), Screen::screens()[0]);
    answer = left;
    EXPECT_EQ(Screen::mainScreen(), left);
    fake->setDisplays({});
    Screen::setMainScreenProvider({});
    EXPECT_TRUE(Screen::screens().empty());
    EXPECT_EQ(Screen::mainScreen(), nullptr);
}

TEST_F(ScreenTest, AnotherBackEndLeavesTheScreensAlone) {
    fake->setDisplays({kFirst});
    FakeDisplayBackend other;
    other.setDisplays({kLeft, kBelow});
    EXPECT_EQ(names(Screen::screens()), std::vector<std::string>{"FIRST"});
    // Switching back ends takes the new one's displays at the next read.
    auto next = std::make_shared<FakeDisplayBackend>();
    next->setDisplays({kLeft});
    setBackend(next);
    EXPECT_EQ(names(Screen::screens()), std::vector<std::string>{"LEFT"});
}

// Reads on other threads while the displays change: each read sees one refresh's facts whole.
TEST_F(ScreenTest, ReadsDuringRefreshesSeeWholeFacts) {
    auto tall = kBelow;
    tall.frame.size = {1280, 2048};
    fake->setDisplays({kFirst, kBelow});
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                for (const auto& screen : Screen::screens()) {
                    const Rect f = screen->frame();
                    const bool whole = f == makeRect(0, 0, 1440, 900) || f == makeRect(0, -1024, 1280, 1024) ||
                                       f == makeRect(0, -2048, 1280, 2048);
                    const Point p = screen->rootPixelFromScreenPoint({1, 1});
                    if (!whole || screen->deviceDescription().deviceSize->width != f.size.width ||
                        screen->screenPointFromRootPixel(p) != Point{1, 1}) {
                        ++torn;
                    }
                    ++reads;
                }
                Screen::refresh();
            }
        });
    }
    for (int i = 0; i < 200 || reads < 100; ++i) fake->setDisplays({kFirst, i % 2 ? tall : kBelow});
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn, 0);
}

}  // namespace
