#include <Platform/Base/Clock.h>
#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/PointerEventReader.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>
#include <Platform/Display/XTestEventPoster.h>
#include <Platform/Display/XvfbServer.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>

using namespace std::chrono_literals;
using Platform::Clock;
using Platform::Point;
using Platform::SyntheticEvent;
using Platform::SyntheticEventSourceUnixProcessID;
using Platform::SyntheticEventType;
using namespace Platform::Display;

namespace {

struct NotesCleared {
    NotesCleared() { XTestPostNotes::shared().clear(); }
    ~NotesCleared() { XTestPostNotes::shared().clear(); }
};

}  // namespace

TEST(XTestPostNotes, MatchOnceWithinASecond) {
    XTestPostNotes notes;
    const Clock::TimePoint t0{std::chrono::hours(1)};
    notes.note(PointerEventKind::Motion, 10, 20, 0, t0);
    notes.note(PointerEventKind::Press, 10, 20, 1, t0);
    struct Case {
        PointerEventKind kind;
        int x, y;
        unsigned button;
        Clock::TimePoint at;
        bool matches;
    };
    const Case cases[] = {
        {PointerEventKind::Motion, 10, 21, 0, t0, false},
        {PointerEventKind::Release, 10, 20, 1, t0, false},
        {PointerEventKind::Press, 10, 20, 3, t0, false},
        {PointerEventKind::Press, 10, 20, 1, t0 + 1s, true},
        {PointerEventKind::Press, 10, 20, 1, t0 + 1s, false},  // used up
        {PointerEventKind::Motion, 10, 20, 0, t0 + 1s + 1ns, false},  // too old
    };
    for (const auto& c : cases) {
        EXPECT_EQ(notes.take(c.kind, c.x, c.y, c.button, c.at), c.matches)
            << static_cast<int>(c.kind) << " " << c.x << "," << c.y << " " << c.button;
    }
    EXPECT_EQ(notes.size(), 0u);
    // A note from the future (another clock) is not taken.
    notes.note(PointerEventKind::Motion, 1, 1, 0, t0 + 5s);
    EXPECT_FALSE(notes.take(PointerEventKind::Motion, 1, 1, 0, t0 + 4s));
}

TEST(XTestPostNotes, BoundedOldestDropped) {
    XTestPostNotes notes;
    const Clock::TimePoint t0{std::chrono::hours(1)};
    for (int i = 0; i < static_cast<int>(XTestPostNotes::kCapacity) + 3; ++i)
        notes.note(PointerEventKind::Motion, i, 0, 0, t0);
    EXPECT_EQ(notes.size(), XTestPostNotes::kCapacity);
    EXPECT_FALSE(notes.take(PointerEventKind::Motion, 2, 0, 0, t0));
    EXPECT_TRUE(notes.take(PointerEventKind::Motion, 3, 0, 0, t0));
    EXPECT_TRUE(notes.take(PointerEventKind::Motion, static_cast<int>(XTestPostNotes::kCapacity) + 2, 0, 0, t0));
}

TEST(PointerEventReader, DeviceNames) {
    struct Case {
        const char* name;
        PointerEventSource source;
    };
    const Case cases[] = {
        {"Virtual core XTEST pointer", PointerEventSource::XTest},
        {"Nexel View virtual pen", PointerEventSource::OwnDevice},
        {"Nexel View virtual ", PointerEventSource::OwnDevice},
        {"Nexel View", PointerEventSource::Other},
        {"My Nexel View virtual pen", PointerEventSource::Other},
        {"Logitech USB Optical Mouse", PointerEventSource::Other},
        {"XTEST pointer of sorts", PointerEventSource::Other},
        {"", PointerEventSource::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(PointerEventReader::sourceForDeviceName(c.name), c.source) << c.name;
}

TEST(PointerEventReader, SamplesBecomeEvents) {
    NotesCleared cleared;
    setBackend(std::make_shared<FakeDisplayBackend>());  // no screens: locations are root pixels
    const auto now = Clock::shared()->now();
    XTestPostNotes::shared().note(PointerEventKind::Press, 7, 8, 1, now);
    XTestPostNotes::shared().note(PointerEventKind::Motion, 7, 8, 0, now);
    const int64_t pid = getpid();
    struct Case {
        PointerSample sample;
        SyntheticEventType type;
        uint32_t button;
        int64_t sourcePid;
    };
    const Case cases[] = {
        {{PointerEventKind::Motion, 5, 6, 0, 0, PointerEventSource::Other}, SyntheticEventType::MouseMoved, 0, 0},
        {{PointerEventKind::Motion, 5, 6, 0, 1u << 1, PointerEventSource::OwnDevice}, SyntheticEventType::LeftMouseDragged, 0, pid},
        {{PointerEventKind::Motion, 5, 6, 0, 1u << 3, PointerEventSource::Other}, SyntheticEventType::RightMouseDragged, 1, 0},
        {{PointerEventKind::Motion, 5, 6, 0, 1u << 2, PointerEventSource::Other}, SyntheticEventType::OtherMouseDragged, 2, 0},
        {{PointerEventKind::Motion, 5, 6, 0, 1u << 4, PointerEventSource::Other}, SyntheticEventType::MouseMoved, 0, 0},
        {{PointerEventKind::Press, 7, 8, 1, 0, PointerEventSource::XTest}, SyntheticEventType::LeftMouseDown, 0, pid},
        // The press note is used up; the motion note does not match a press.
        {{PointerEventKind::Press, 7, 8, 1, 0, PointerEventSource::XTest}, SyntheticEventType::LeftMouseDown, 0, 0},
        {{PointerEventKind::Motion, 7, 8, 0, 0, PointerEventSource::XTest}, SyntheticEventType::MouseMoved, 0, pid},
        {{PointerEventKind::Release, 7, 8, 3, 0, PointerEventSource::OwnDevice}, SyntheticEventType::RightMouseUp, 1, pid},
        {{PointerEventKind::Press, 7, 8, 2, 0, PointerEventSource::Other}, SyntheticEventType::OtherMouseDown, 2, 0},
        {{PointerEventKind::Release, 7, 8, 9, 0, PointerEventSource::Other}, SyntheticEventType::OtherMouseUp, 4, 0},
    };
    for (const auto& c : cases) {
        const auto event = PointerEventReader::syntheticEventFromSample(c.sample, now);
        ASSERT_TRUE(event.has_value());
        EXPECT_EQ(event->type, c.type);
        EXPECT_EQ(event->button, c.button);
        EXPECT_EQ(event->integerValueField(SyntheticEventSourceUnixProcessID), c.sourcePid);
        EXPECT_EQ(event->location, (Point{double(c.sample.rootX), double(c.sample.rootY)}));
    }
    // Wheel clicks: the press is the scroll, the release nothing.
    const struct {
        unsigned button;
        uint32_t field;
        int64_t delta;
    } wheels[] = {{4, 11, 1}, {5, 11, -1}, {6, 12, 1}, {7, 12, -1}};
    for (const auto& w : wheels) {
        const auto press = PointerEventReader::syntheticEventFromSample(
            {PointerEventKind::Press, 3, 4, w.button, 0, PointerEventSource::Other}, now);
        ASSERT_TRUE(press.has_value()) << w.button;
        EXPECT_EQ(press->type, SyntheticEventType::ScrollWheel);
        EXPECT_EQ(press->integerValueField(w.field), w.delta) << w.button;
        EXPECT_EQ(press->integerValueField(w.field == 11 ? 12 : 11), 0) << w.button;
        EXPECT_FALSE(PointerEventReader::syntheticEventFromSample(
            {PointerEventKind::Release, 3, 4, w.button, 0, PointerEventSource::Other}, now));
    }
    setBackend(nullptr);
}

TEST(PointerEventReader, RootPixelsToQuartzPoints) {
    auto fake = std::make_shared<FakeDisplayBackend>();
    setBackend(fake);
    DisplayDescription first;
    first.displayID = displayIDForMonitorName("FIRST");
    first.name = "FIRST";
    first.frame = Platform::makeRect(1920, 0, 1440, 900);
    first.isMain = true;
    DisplayDescription retina;
    retina.displayID = displayIDForMonitorName("RETINA");
    retina.name = "RETINA";
    retina.frame = Platform::makeRect(0, 0, 1920, 1080);
    retina.scale = 2;
    fake->setDisplays({first, retina});
    Platform::Screen::refresh();
    EXPECT_EQ(PointerEventReader::quartzPointFromRootPixel({1920, 0}), (Point{0, 0}));
    EXPECT_EQ(PointerEventReader::quartzPointFromRootPixel({2020, 50}), (Point{100, 50}));
    // The scale-2 screen left of the first one: its origin at (-1920, 0), two pixels a point.
    EXPECT_EQ(PointerEventReader::quartzPointFromRootPixel({1900, 100}), (Point{-970, 50}));
    EXPECT_EQ(PointerEventReader::quartzPointFromRootPixel({0, 0}), (Point{-1920, 0}));
    // Off every screen: relative to the first screen's root origin.
    EXPECT_EQ(PointerEventReader::quartzPointFromRootPixel({4000, 2000}), (Point{2080, 2000}));
    fake->setDisplays({});
    Platform::Screen::refresh();
    setBackend(nullptr);
}

// Events of this process, each used up its note.
void expectOwnEvents(const std::vector<SyntheticEvent>& events,
                     const std::vector<std::pair<SyntheticEventType, Point>>& expected) {
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].type, expected[i].first) << i;
        EXPECT_EQ(events[i].location, expected[i].second) << i;
        EXPECT_EQ(events[i].integerValueField(SyntheticEventSourceUnixProcessID), getpid()) << i;
    }
    EXPECT_EQ(XTestPostNotes::shared().size(), 0u);
}

TEST(PointerEventReader, NoServerNoObjects) {
    // Nothing listens on this display number.
    EXPECT_EQ(PointerEventReader::open(":59999"), nullptr);
    EXPECT_EQ(XTestEventPoster::open(":59999"), nullptr);
}

class XTestReadBack : public ::testing::TestWithParam<PointerEventReader::Selection> {};

TEST_P(XTestReadBack, OwnPostingsAreStampedOnce) {
    if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    NotesCleared cleared;
    setBackend(std::make_shared<FakeDisplayBackend>());
    Platform::Testing::XvfbServer server;
    ASSERT_FALSE(server.displayName().empty());
    auto reader = PointerEventReader::open(server.displayName(), GetParam());
    ASSERT_TRUE(reader);
    auto poster = XTestEventPoster::open(server.displayName());
    ASSERT_TRUE(poster);

    ASSERT_TRUE(poster->postMotion(300, 200));
    ASSERT_TRUE(poster->postButton(1, true, 310, 210));
    ASSERT_TRUE(poster->postButton(1, false, 310, 210));
    expectOwnEvents(reader->readEvents(4, 10s),
                    {{SyntheticEventType::MouseMoved, {300, 200}},
                     {SyntheticEventType::MouseMoved, {310, 210}},
                     {SyntheticEventType::LeftMouseDown, {310, 210}},
                     {SyntheticEventType::LeftMouseUp, {310, 210}}});

    // Motion while the button is down is a drag.
    ASSERT_TRUE(poster->postButton(1, true, 320, 220));
    ASSERT_TRUE(poster->postMotion(330, 230));
    ASSERT_TRUE(poster->postButton(1, false, 330, 230));
    expectOwnEvents(reader->readEvents(4, 10s),
                    {{SyntheticEventType::MouseMoved, {320, 220}},
                     {SyntheticEventType::LeftMouseDown, {320, 220}},
                     {SyntheticEventType::LeftMouseDragged, {330, 230}},
                     {SyntheticEventType::LeftMouseUp, {330, 230}}});
    EXPECT_TRUE(reader->readEvents(1, 50ms).empty());
    setBackend(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Selections, XTestReadBack,
                         ::testing::Values(PointerEventReader::Selection::Raw, PointerEventReader::Selection::Ordinary),
                         [](const auto& info) {
                             return info.param == PointerEventReader::Selection::Raw ? std::string("Raw") : std::string("Ordinary");
                         });
