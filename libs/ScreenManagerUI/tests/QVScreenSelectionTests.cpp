#include "FakeScreens.h"
#include "LogLines.h"

#include <CorvexFoundation/QVCrashReporterLog.h>
#include <ScreenManagerUI/QVClientScreen.h>
#include <ScreenManagerUI/QVScreenSelection.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

using Platform::Point;
using Platform::Rect;
using Platform::Size;
using Platform::makeRect;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string text(const Rect& r) {
    return "(" + std::to_string(r.origin.x) + ", " + std::to_string(r.origin.y) + ", " + std::to_string(r.size.width) +
           ", " + std::to_string(r.size.height) + ")";
}


bool isFinite(Point p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// "<QVScreenSelection:0x<hex digits> " followed by rest.
bool describes(const std::string& description, const std::string& rest) {
    const std::string head = "<QVScreenSelection:0x";
    if (description.rfind(head, 0) != 0 || description.size() < head.size() + rest.size() + 1) return false;
    const size_t blank = description.find(' ', head.size());
    if (blank == std::string::npos || blank == head.size()) return false;
    for (size_t i = head.size(); i < blank; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(description[i]))) return false;
    }
    return description.substr(blank + 1) == rest;
}

std::shared_ptr<QVScreenSelection> makeSelection(const std::shared_ptr<Platform::Screen>& screen, Rect frame, Size client) {
    auto selection = std::make_shared<QVScreenSelection>();
    selection->setScreen(screen);
    selection->setFrame(frame);
    selection->setClientSize(client);
    return selection;
}

enum class Rule { Default, Fullscreen, Zoom100 };

struct RuleCase {
    Rule rule;
    Size client;
    std::optional<Size> screen;  // points; none: no screen
    double scale;
    std::optional<Rect> frame;   // none: no selection
};

}  // namespace

TEST(QVScreenSelection, SelectionRules) {
    const Size s1440{1440, 900};
    const RuleCase cases[] = {
        {Rule::Default, {1024, 768}, s1440, 1, makeRect(0, -90, 1440, 1080)},
        {Rule::Default, {1024, 768}, Size{2560, 1440}, 1, makeRect(768, 336, 1024, 768)},
        {Rule::Default, {1440, 900}, s1440, 1, makeRect(0, 0, 1440, 900)},
        // 800 × 800 × 1.75 equals 1400 × 800 exactly: still 100 %.
        {Rule::Default, {800, 800}, Size{1400, 800}, 1, makeRect(300, 0, 800, 800)},
        {Rule::Default, {10, 10}, s1440, 1, makeRect(715, 445, 10, 10)},
        {Rule::Default, {9, 500}, s1440, 1, std::nullopt},
        {Rule::Default, {kNaN, 768}, s1440, 1, std::nullopt},
        {Rule::Default, {1024, kNaN}, s1440, 1, std::nullopt},
        {Rule::Default, {kInf, 768}, s1440, 1, std::nullopt},
        {Rule::Fullscreen, {1600, 600}, s1440, 1, makeRect(0, 180, 1440, 540)},
        // round() takes halves away from zero.
        {Rule::Fullscreen, {1024, 768}, Size{1440, 899}, 1, makeRect(0, -91, 1440, 1080)},
        {Rule::Fullscreen, {1024, 768}, Size{1365.5, 1024}, 2, makeRect(0, -1, 1366, 1025)},
        {Rule::Fullscreen, {0, 0}, s1440, 1, makeRect(0, 0, 1440, 900)},
        {Rule::Fullscreen, {kNaN, 768}, s1440, 1, makeRect(0, 0, 1440, 900)},
        {Rule::Fullscreen, {1024, -768}, s1440, 1, makeRect(0, 0, 1440, 900)},
        {Rule::Zoom100, {1023, 767}, s1440, 1, makeRect(209, 67, 1023, 767)},
        {Rule::Zoom100, {1024, 768}, std::nullopt, 1, makeRect(-512, -384, 1024, 768)},
    };
    FakeScreens fake;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.rule)) + " client " + std::to_string(c.client.width) + "x" +
                     std::to_string(c.client.height));
        const auto screen = c.screen ? fake.single(c.screen->width, c.screen->height, c.scale) : nullptr;
        if (c.screen) {
            ASSERT_EQ(screen->frame().size, *c.screen);
        }
        QVCrashReporterLogClear();
        std::shared_ptr<QVScreenSelection> selection;
        switch (c.rule) {
        case Rule::Default:
            selection = QVScreenSelection::defaultSelectionForClientSizeScreen(c.client, screen);
            break;
        case Rule::Fullscreen:
            selection = QVScreenSelection::fullscreenSelectionForClientSizeScreen(c.client, screen);
            EXPECT_EQ(QVScreenSelection::fullscreenRectForClientSizeScreen(c.client, screen), *c.frame);
            break;
        case Rule::Zoom100:
            selection = QVScreenSelection::zoom100SelectionForClientSizeScreen(c.client, screen);
            break;
        }
        if (!c.frame) {
            EXPECT_EQ(selection, nullptr);
            EXPECT_EQ(logLinesEndingWith(" clientSize is invalid"), 1);
            continue;
        }
        ASSERT_NE(selection, nullptr);
        EXPECT_EQ(selection->frame(), *c.frame) << text(selection->frame());
        EXPECT_EQ(selection->screen(), screen);
        EXPECT_EQ(selection->originalScreenFrame(), screen ? screen->frame() : Rect{});
        // NaN never equals itself, so compare the stored size through its text.
        EXPECT_EQ(std::to_string(selection->clientSize().width), std::to_string(c.client.width));
        EXPECT_EQ(std::to_string(selection->clientSize().height), std::to_string(c.client.height));
    }
}

TEST(QVScreenSelection, DefaultSelectionUsesMainScreen) {
    FakeScreens fake;
    const auto screens = fake.set({FakeScreens::display("A", makeRect(0, 0, 2560, 1440)),
                                   FakeScreens::display("B", makeRect(2560, 0, 1440, 900))});
    const auto selection = QVScreenSelection::defaultSelection();
    ASSERT_NE(selection, nullptr);
    EXPECT_EQ(selection->screen(), screens.front());
    EXPECT_EQ(selection->frame(), makeRect(768, 336, 1024, 768));
    EXPECT_EQ(selection->clientSize(), (Size{1024, 768}));
}

TEST(QVScreenSelection, RecentredSelections) {
    struct Case {
        Rect frame;
        Size oldClient;
        Size newClient;
        Rect expected;
    };
    const Case cases[] = {
        {makeRect(0, -90, 1440, 1080), {1024, 768}, {1366, 1024}, makeRect(-240, -270, 1921, 1441)},
        {makeRect(768, 336, 1024, 768), {1024, 768}, {1112, 834}, makeRect(724, 303, 1112, 834)},
        // No usable zoom factor: 1.
        {makeRect(768, 336, 1024, 768), {0, 0}, {1112, 834}, makeRect(724, 303, 1112, 834)},
        {makeRect(768, 336, 1024, 768), {kNaN, 768}, {1112, 834}, makeRect(724, 303, 1112, 834)},
        {makeRect(768, 336, kNaN, 768), {1024, 768}, {1112, 834}, makeRect(kNaN, 303, 1112, 834)},
    };
    FakeScreens fake;
    const auto screen = fake.single(2560, 1440);
    for (const auto& c : cases) {
        SCOPED_TRACE(text(c.expected));
        const auto old = makeSelection(screen, c.frame, c.oldClient);
        const auto made = QVScreenSelection::screenSelectionCenteredOnScreenSelectionWithUpdatedClientSize(*old, c.newClient);
        ASSERT_NE(made, nullptr);
        if (std::isnan(c.expected.origin.x)) {
            // The old frame's centre is unknown, but the size still follows the new client.
            EXPECT_EQ(made->frame().size, c.expected.size);
            continue;
        }
        EXPECT_EQ(made->frame(), c.expected) << text(made->frame());
        EXPECT_EQ(made->clientSize(), c.newClient);
        EXPECT_EQ(made->screen(), screen);
    }
}

TEST(QVScreenSelection, RecentringForInvalidSizeGivesUnchangedCopy) {
    FakeScreens fake;
    const auto screen = fake.single(2560, 1440);
    const auto old = QVScreenSelection::zoom100SelectionForClientSizeScreen({1024, 768}, screen);
    for (const Size bad : {Size{0, 834}, Size{1112, 0}, Size{kNaN, 834}, Size{1112, kInf}, Size{-1112, 834}}) {
        QVCrashReporterLogClear();
        const auto made = QVScreenSelection::screenSelectionCenteredOnScreenSelectionWithUpdatedClientSize(*old, bad);
        ASSERT_NE(made, nullptr);
        EXPECT_NE(made, old);
        EXPECT_TRUE(made->isEqual(*old));
        EXPECT_EQ(logLinesEndingWith(" clientSize is invalid"), 1);
    }
}

TEST(QVScreenSelection, SafeSelections) {
    struct Case {
        Size client;
        Rect frame;
        Rect expected;
    };
    const Size c1024{1024, 768};
    const Size c400{400, 300};
    const Case cases[] = {
        {c1024, makeRect(100, 100, 1022, 770), makeRect(99, 101, 1024, 768)},
        {c1024, makeRect(200, 200, 20, 15), makeRect(194, 196, 32, 24)},
        {c400, makeRect(1500, 100, 400, 300), makeRect(1424, 100, 400, 300)},
        {c400, makeRect(-500, 100, 400, 300), makeRect(-384, 100, 400, 300)},
        {c400, makeRect(100, -400, 400, 300), makeRect(100, -284, 400, 300)},
        {c400, makeRect(100, 1000, 400, 300), makeRect(100, 884, 400, 300)},
        {c1024, makeRect(0, 0, 3000, 2250), makeRect(-720, -630, 2880, 2160)},
        // Overhanging a screen is fine as long as 16 points stay on it.
        {c1024, makeRect(0, -90, 1440, 1080), makeRect(0, -90, 1440, 1080)},
        // No aspect ratio of its own: the client's.
        {c1024, makeRect(100, 100, 0, 0), makeRect(84, 88, 32, 24)},
        {c1024, makeRect(100, 100, 10, -5), makeRect(89, 86, 32, 24)},
        // Neither has one: a square.
        {{0, 0}, makeRect(100, 100, 0, 0), makeRect(84, 84, 32, 32)},
    };
    FakeScreens fake;
    const auto screen = fake.single(1440, 900);
    for (const auto& c : cases) {
        SCOPED_TRACE(text(c.frame));
        const auto selection = makeSelection(screen, c.frame, c.client);
        const auto safe = selection->safeScreenSelection();
        ASSERT_NE(safe, nullptr);
        EXPECT_EQ(safe->frame(), c.expected) << text(safe->frame());
        EXPECT_EQ(safe->clientSize(), c.client);
        EXPECT_EQ(safe->screen(), screen);
        EXPECT_EQ(selection->frame(), c.frame);
    }
}

TEST(QVScreenSelection, StreamAndEventFrames) {
    FakeScreens fake;
    // Cocoa frames (0, 0, 1440, 900) and (1440, 0, 1920, 1080).
    const auto screens = fake.set({FakeScreens::display("FIRST", makeRect(0, 180, 1440, 900)),
                                   FakeScreens::display("SECOND", makeRect(1440, 0, 1920, 1080))});
    ASSERT_EQ(screens.size(), 2u);
    ASSERT_EQ(screens[1]->frame(), makeRect(1440, 0, 1920, 1080));
    QVScreenSelection first;
    first.setScreen(screens[0]);
    first.setFrame(makeRect(100, 200, 800, 600));
    EXPECT_EQ(first.displayStreamFrame(), makeRect(100, 100, 800, 600));
    EXPECT_EQ(first.displayEventFrame(), makeRect(100, 100, 800, 600));
    QVScreenSelection second;
    second.setScreen(screens[1]);
    second.setFrame(makeRect(0, 0, 1920, 1080));
    EXPECT_EQ(second.displayStreamFrame(), makeRect(0, 0, 1920, 1080));
    EXPECT_EQ(second.displayEventFrame(), makeRect(1440, -180, 1920, 1080));
    QVScreenSelection none;
    none.setFrame(makeRect(10, 20, 30, 40));
    EXPECT_EQ(none.displayStreamFrame(), makeRect(10, -60, 30, 40));
}

TEST(QVScreenSelection, DerivedFramesAreCachedUntilScreenOrFrameChanges) {
    FakeScreens fake;
    const auto screen = fake.single(1440, 900);
    QVScreenSelection selection;
    selection.setScreen(screen);
    selection.setClientSize({1024, 768});
    selection.setFrame(makeRect(100, 200, 800, 600));
    EXPECT_EQ(selection.displayEventFrame(), makeRect(100, 100, 800, 600));
    // The same screen object, now taller: the cached frames stand until the frame is set.
    fake.single(1440, 1000);
    ASSERT_EQ(screen->frame().size.height, 1000);
    selection.setClientSize({800, 600});
    EXPECT_EQ(selection.displayStreamFrame(), makeRect(100, 100, 800, 600));
    EXPECT_EQ(selection.displayEventFrame(), makeRect(100, 100, 800, 600));
    selection.setFrame(makeRect(100, 200, 800, 600));
    EXPECT_EQ(selection.displayStreamFrame(), makeRect(100, 200, 800, 600));
    EXPECT_EQ(selection.displayEventFrame(), makeRect(100, 200, 800, 600));
    fake.single(1440, 900);
    selection.setScreen(screen);
    EXPECT_EQ(selection.displayEventFrame(), makeRect(100, 100, 800, 600));
    EXPECT_EQ(selection.originalScreenFrame(), makeRect(0, 0, 1440, 900));
}

TEST(QVScreenSelection, EventAndLocalPoints) {
    FakeScreens fake;
    const auto screen = fake.single(1600, 900);
    QVScreenSelection selection;
    selection.setScreen(screen);
    selection.setClientSize({1024, 768});
    selection.setFrame(makeRect(0, 0, 1600, 900));
    struct Case {
        Size client;
        Point normalized;
        Point expected;
    };
    const Case cases[] = {
        // The client is taller in proportion: y is stretched so the picture's top is the frame's.
        {{1024, 768}, {0, 0.75}, {800, 0}},
        {{1024, 768}, {1, 0}, {1600, 450}},
        {{1024, 768}, {-1, -0.75}, {0, 900}},
        // Wider in proportion: x is stretched.
        {{2000, 900}, {0.8, 1}, {1600, 0}},
        {{1600, 900}, {-1, 1}, {0, 0}},
    };
    for (const auto& c : cases) {
        selection.setClientSize(c.client);
        const Point p = selection.displayEventPointFromNormalizedPoint(c.normalized);
        EXPECT_NEAR(p.x, c.expected.x, 1e-9);
        EXPECT_NEAR(p.y, c.expected.y, 1e-9);
    }
    selection.setFrame(makeRect(100, 200, 800, 600));
    EXPECT_EQ(selection.localPointFromNormalizedPoint({1, 1}), (Point{900, 800}));
    EXPECT_EQ(selection.localPointFromNormalizedPoint({-0.5, 0}), (Point{300, 500}));
}

TEST(QVScreenSelection, DegenerateSizesGiveFinitePointsAndAssertions) {
    FakeScreens fake;
    const auto screen = fake.single(1440, 900);
    struct Case {
        Size client;
        Rect frame;
        int widthAssertions;
        int heightAssertions;
    };
    const Case cases[] = {
        {{0, 0}, makeRect(100, 100, 800, 600), 1, 1},
        {{1024, 0}, makeRect(100, 100, 800, 600), 0, 1},
        {{1024, 768}, makeRect(100, 100, 0, 0), 0, 0},
        {{1024, 768}, makeRect(100, 100, 0, 600), 0, 0},
        {{0, 768}, makeRect(100, 100, 800, 0), 1, 0},
        // Extreme but finite sizes: a stretch that would overflow is left out.
        {{1e308, 1e-300}, makeRect(100, 100, 800, 600), 0, 0},
        {{1e-300, 1e308}, makeRect(100, 100, 800, 600), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text(c.frame));
        QVScreenSelection selection;
        selection.setScreen(screen);
        QVCrashReporterLogClear();
        selection.setClientSize(c.client);
        EXPECT_EQ(logLinesEndingWith(". clientSize.width  == 0"), c.widthAssertions);
        EXPECT_EQ(logLinesEndingWith(". clientSize.height == 0"), c.heightAssertions);
        EXPECT_EQ(selection.clientSize(), c.client);
        selection.setFrame(c.frame);
        QVCrashReporterLogClear();
        for (const Point n : {Point{0, 0}, Point{1, -1}, Point{-0.3, 0.7}})
            EXPECT_TRUE(isFinite(selection.displayEventPointFromNormalizedPoint(n)));
        EXPECT_EQ(logLinesEndingWith(". _clientSize.width == 0"), 3 * c.widthAssertions);
        EXPECT_EQ(logLinesEndingWith(". _clientSize.height == 0"), 3 * c.heightAssertions);
    }
    QVCrashReporterLogClear();
    QVScreenSelection selection;
    selection.setClientSize({0, 5});
    const auto lines = QVCrashReporterLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Assertion failure: clientSize.width > 0 in setClientSize on line "), std::string::npos)
        << lines[0];
    QVCrashReporterLogClear();
    selection.setFrame(makeRect(0, 0, 10, 10));
    selection.displayEventPointFromNormalizedPoint({0, 0});
    ASSERT_EQ(QVCrashReporterLogLines().size(), 1u);
    EXPECT_NE(QVCrashReporterLogLines()[0].find("Assertion failure: _clientSize.width > 0 in "), std::string::npos);
}

TEST(QVScreenSelection, EqualityCopyAndDescription) {
    FakeScreens fake;
    const auto screen = fake.single(1440, 900);
    const auto selection = QVScreenSelection::fullscreenSelectionForClientSizeScreen({1024, 768}, screen);
    const auto copy = selection->copyWithZone();
    EXPECT_NE(copy, selection);
    EXPECT_TRUE(copy->isEqual(*selection));
    EXPECT_TRUE(selection->isEqual(*selection));
    copy->setFrame(makeRect(0, -89, 1440, 1080));
    EXPECT_FALSE(copy->isEqual(*selection));
    EXPECT_EQ(selection->frame(), makeRect(0, -90, 1440, 1080));
    const auto other = selection->copyWithZone();
    other->setClientSize({1024, 769});
    EXPECT_FALSE(other->isEqual(*selection));

    QVScreenSelection screenless;
    screenless.setFrame(makeRect(1, 2, 3, 4));
    screenless.setClientSize({3, 4});
    EXPECT_FALSE(screenless.isEqual(screenless));
    EXPECT_FALSE(screenless.copyWithZone()->isEqual(screenless));

    // A copy records the screen's frame at copy time.
    fake.single(1280, 800);
    const auto later = selection->copyWithZone();
    EXPECT_EQ(selection->originalScreenFrame(), makeRect(0, 0, 1440, 900));
    EXPECT_EQ(later->originalScreenFrame(), makeRect(0, 0, 1280, 800));
    EXPECT_TRUE(later->isEqual(*selection));

    EXPECT_TRUE(describes(selection->description(), "screen:{{0, 0}, {1280, 800}} frame:{{0, -90}, {1440, 1080}} clientSize:{1024, 768}>"))
        << selection->description();
    EXPECT_TRUE(describes(screenless.description(), "screen:{{0, 0}, {0, 0}} frame:{{1, 2}, {3, 4}} clientSize:{3, 4}>"))
        << screenless.description();
}

TEST(QVClientScreen, MainScreenFacts) {
    FakeScreens fake;
    fake.set({});
    const auto none = QVClientScreen::mainScreen();
    EXPECT_EQ(none->sourceScreen(), nullptr);
    EXPECT_EQ(none->size(), (Size{}));
    EXPECT_EQ(none->scale(), 0);
    const auto screen = fake.single(1366, 1024, 2);
    const auto client = QVClientScreen::mainScreen();
    EXPECT_EQ(client->sourceScreen(), screen);
    EXPECT_EQ(client->size(), (Size{1366, 1024}));
    EXPECT_EQ(client->scale(), 2);
    EXPECT_EQ(client->pixelSize(), (Size{}));
    EXPECT_EQ(client->colorGamut(), 0);
}
