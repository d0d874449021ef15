// The pen unit into the recording poster, on the auto-advancing virtual clock.
#include "EventTestSupport.h"
#include "ReplayTestSupport.h"

#include <Event/QVMacEventCenter.h>
#include <Event/QVPenUnit.h>

#include <Platform/Base/UserDefaults.h>
#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/RecordingEventPoster.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>
#include <Platform/PropertyList/PlistValue.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <ScreenManagerUI/QVScreenSelection.h>

#include <QVTestSupport/TempFolder.h>
#include <QVTestSupport/VirtualTime.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace event_test;
using namespace std::chrono_literals;
using Platform::Point;
using Platform::SyntheticEvent;
using Platform::SyntheticEventType;
using Platform::Display::RecordingEventPoster;

namespace {

QVEventStruct pen(uint8_t type, float x, float y, float pressure = 0.5f, uint8_t clickCount = 1) {
    QVEventStruct e = makeEvent(type, x, y);
    e.info.pen.pressure = pressure;
    e.info.pen.tilt = {0.25f, -0.5f};
    e.info.pen.clickCount = clickCount;
    return e;
}

class PenTest : public ::testing::Test {
protected:
    void SetUp() override {
        time.setIdleJump(true);
        unit = QVWicketEventRenderUnit::renderUnitWithScreenSelection<QVPenUnit>(selection);
        unit->setFrontmostAppProvider([this] { return app; });
        unit->setClipStudioConfigPath(folder.path() / "Config.sqlite");
        XRGlobal::globalSystem()->drawing()->hideCursorEnabled()->setValue(false);
        defaults().removeObjectForKey("DisablePenRateControl");
        defaults().removeObjectForKey("PenClockRateOverride");
    }
    void TearDown() override {
        unit.reset();
        defaults().removeObjectForKey("DisablePenRateControl");
        defaults().removeObjectForKey("PenClockRateOverride");
        XRGlobal::globalSystem()->drawing()->hideCursorEnabled()->setValue(false);
    }
    static Platform::UserDefaults& defaults() { return Platform::UserDefaults::standard(); }
    void render(const QVEventStruct& e) { unit->renderEvent(&e); }
    // Posted lines without the pid.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        const std::string pid = " 41=" + std::to_string(getpid());
        for (std::string line : poster->lines()) {
            if (const auto at = line.find(pid); at != std::string::npos) line.erase(at, pid.size());
            out.push_back(line);
        }
        return out;
    }
    void writeClipStudioConfig(const std::vector<std::string>& values) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((folder.path() / "Config.sqlite").c_str(), &db), SQLITE_OK);
        std::string sql = "drop table if exists Tablet; create table Tablet (TabletReduceEventELevel);";
        for (const auto& v : values) sql += "insert into Tablet values (" + v + ");";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    VirtualTime time;
    TempFolder folder;
    ReplayScene scene;
    const std::shared_ptr<QVScreenSelection>& selection = scene.selection;
    const std::shared_ptr<RecordingEventPoster>& poster = scene.poster;
    std::shared_ptr<QVPenUnit> unit;
    QVPenUnit::FrontmostApp app;
};

TEST_F(PenTest, StrokeSequenceWithPhotoshopWait) {
    app.isPhotoshop = true;
    QVMacEventCenter::sharedCenter().HIDKey().setActiveHardwareModifierKeys(0x20000);
    const Point at = selection->displayEventPointFromNormalizedPoint({0, 0});
    ASSERT_EQ(at, (Point{520, 500}));
    render(pen(QVEventPenDownType, 0, 0, 0.5f));
    render(pen(QVEventPenDraggedType, 0, 0, 0.75f));
    render(pen(QVEventStokeEnd, 0, 0, 0.0f));
    const std::string device = " 28=45750640 29=45750641 32=1 34=578843249 35=4582773633348209";
    const std::vector<std::string> expected = {
        "post TabletProximity (520, 500) button 0 flags 0x0 7=0" + device + " 36=6087 37=1 38=1 45=1",
        // Before the down: the previous stroke's number.
        "post MouseMoved (520, 500) button 0 flags 0x0 0=0 1=1 3=0 7=2" + device + " 36=6087 37=1 38=1 45=1",
        "post MouseMoved (520, 500) button 0 flags 0x20000 3=0 7=1",
        "post LeftMouseDown (520, 500) button 0 flags 0x20000 0=1 1=1 3=0 7=1 15=52000 16=50000 17=100 18=1 45=1 "
        "d2=0.5 d19=0.5 d20=0.25 d21=-0.5",
        "post LeftMouseDragged (520, 500) button 0 flags 0x20000 1=0 3=0 7=1 15=52000 16=50000 17=100 18=1 45=1 "
        "d2=0.75 d19=0.75 d20=0.25 d21=-0.5",
        "post LeftMouseUp (520, 500) button 0 flags 0x20000 0=1 1=1 3=0 7=1 15=52000 16=50000 17=100 18=0 45=1",
        "pause 50000us",
        "post LeftMouseUp (520, 500) button 0 flags 0x20000 0=1 1=1 3=0 7=1 15=52000 16=50000 17=100 18=0 45=1",
        "post TabletProximity (520, 500) button 0 flags 0x0 7=0" + device + " 36=6087 37=1 38=0 45=1",
        "post MouseMoved (520, 500) button 0 flags 0x20000 3=0 7=2",
    };
    EXPECT_EQ(lines(), expected);
    QVMacEventCenter::sharedCenter().HIDKey().setActiveHardwareModifierKeys(0);
}

TEST_F(PenTest, EraserDoubleClickZeroPressureAndClipStudioWait) {
    app.isClipStudio = true;
    render(pen(QVEventEraserDownType, 0.5f, -0.25f, 0.3f, 2));
    render(pen(QVEventEraserDraggedType, 0.5f, -0.25f, 0.0f));  // no pressure: not posted
    render(pen(QVEventEraserUpType, 0.5f, -0.25f));
    const auto events = poster->events();
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events[0].integerValueField(Platform::SyntheticEventTabletProximityEventPointerType), 3);
    EXPECT_EQ(events[1].integerValueField(Platform::SyntheticEventTabletProximityEventPointerType), 3);
    EXPECT_EQ(events[3].type, SyntheticEventType::LeftMouseDown);
    EXPECT_EQ(events[3].integerValueField(Platform::SyntheticEventMouseEventClickState), 2);
    EXPECT_EQ(events[4].type, SyntheticEventType::LeftMouseUp);
    EXPECT_EQ(events[5].integerValueField(Platform::SyntheticEventTabletProximityEventPointerType), 3);
    EXPECT_EQ(events[5].integerValueField(Platform::SyntheticEventTabletProximityEventEnterProximity), 0);
    const auto l = lines();
    ASSERT_EQ(l.size(), 8u);
    EXPECT_EQ(l[6], "pause 10000us");
    EXPECT_EQ(logCount("Skip posting MouseDragged with 0 pressure") > 0, true);
    // The draw number grows per stroke.
    render(pen(QVEventPenDownType, 0, 0));
    EXPECT_EQ(unit->mouseDrawEventNumber(), 2u);
}

// The up phase's fixed waits take their time on the poster's clock: a system that shows the up
// 30 ms late shows it before Photoshop's second up, not within Clip Studio's 10 ms.
TEST_F(PenTest, UpWaitsPassOnThePostersClock) {
    struct Case {
        bool photoshop, clipStudio;
        std::chrono::milliseconds wait;
        uint32_t buttonsAfter;
    };
    const Case cases[] = {
        {false, false, 0ms, 1},
        {true, false, 50ms, 0},
        {false, true, 10ms, 1},
    };
    poster->delayButton(Platform::SyntheticEventButtonLeft, 30ms);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wait.count());
        app.isPhotoshop = c.photoshop;
        app.isClipStudio = c.clipStudio;
        poster->clear();
        render(pen(QVEventPenDownType, 0, 0));
        time.advance(40ms);
        EXPECT_EQ(poster->pressedButtons(), 1u);
        render(pen(QVEventStokeEnd, 0, 0, 0.0f));
        Platform::Clock::TimePoint firstUp{};
        for (const auto& entry : poster->entries())
            if (entry.kind == RecordingEventPoster::Entry::Kind::Post && entry.event.type == SyntheticEventType::LeftMouseUp) {
                firstUp = entry.time;
                break;
            }
        EXPECT_EQ(Platform::Clock::shared()->now() - firstUp, c.wait);
        EXPECT_EQ(poster->pressedButtons(), c.buttonsAfter);
        time.advance(30ms);
        EXPECT_EQ(poster->pressedButtons(), 0u);
    }
    poster->delayButton(Platform::SyntheticEventButtonLeft, 0ms);
}

// Lines a tablet triggers with every record are throttled.
TEST_F(PenTest, PerRecordLinesAreThrottled) {
    app.isPhotoshop = true;
    const int skips = logCount("Skip posting MouseDragged with 0 pressure");
    const int twice = logCount("Photoshop mouse-up twice");
    for (int stroke = 0; stroke < 20; ++stroke) {
        render(pen(QVEventPenDownType, 0, 0));
        for (int i = 0; i < 10; ++i) render(pen(QVEventPenDraggedType, 0.1f, 0, 0.0f));
        render(pen(QVEventStokeEnd, 0, 0, 0.0f));
    }
    // The log keeps only its latest lines: earlier ones may have left it.
    EXPECT_GE(logCount("Skip posting MouseDragged with 0 pressure"), 1);
    EXPECT_LE(logCount("Skip posting MouseDragged with 0 pressure"), skips + 10);
    EXPECT_GE(logCount("Photoshop mouse-up twice"), 1);
    EXPECT_LE(logCount("Photoshop mouse-up twice"), twice + 10);
    EXPECT_EQ(poster->events().size(), 20u * 8u);
}

TEST_F(PenTest, BadValuesAndNoSelection) {
    render(pen(QVEventPenDownType, NAN, 0));
    render(pen(QVEventPenDownType, 0, 0, INFINITY));
    QVEventStruct tilted = pen(QVEventPenDownType, 0, 0);
    tilted.info.pen.tilt.y = -INFINITY;
    render(tilted);
    render(pen(9, 0, 0));
    EXPECT_TRUE(poster->entries().empty());
    // Out of range: clamped.
    QVEventStruct wild = pen(QVEventPenDownType, 1e30f, -1e30f, 7.0f);
    wild.info.pen.tilt = {-3, 3};
    render(wild);
    const auto down = poster->events().at(3);
    EXPECT_EQ(down.doubleValueField(Platform::SyntheticEventMouseEventPressure), 1.0);
    EXPECT_EQ(down.doubleValueField(Platform::SyntheticEventTabletEventTiltX), -1.0);
    EXPECT_EQ(down.doubleValueField(Platform::SyntheticEventTabletEventTiltY), 1.0);
    EXPECT_EQ(down.integerValueField(Platform::SyntheticEventTabletEventPointX), INT64_MAX);
    poster->clear();
    unit->setScreenSelection(nullptr);
    render(pen(QVEventPenDownType, 0, 0));
    EXPECT_TRUE(poster->entries().empty());
}

TEST_F(PenTest, ClockPacesAndSettings) {
    struct Case {
        int64_t rate;
        bool disable;
        int64_t override;
        int64_t clockRate;
    } cases[] = {{60, false, 0, 60}, {60, false, 120, 120}, {0, false, 120, 0}, {60, true, 0, 0}, {60, false, 60, 60}};
    for (const auto& c : cases) {
        if (c.disable) defaults().setObjectForKey(Platform::Plist::Value(true), "DisablePenRateControl");
        else defaults().removeObjectForKey("DisablePenRateControl");
        if (c.override) defaults().setObjectForKey(Platform::Plist::Value(int64_t(c.override)), "PenClockRateOverride");
        else defaults().removeObjectForKey("PenClockRateOverride");
        unit->setClockRate(c.rate);
        EXPECT_EQ(unit->clockRate(), c.clockRate) << c.rate << " " << c.disable << " " << c.override;
        EXPECT_EQ(unit->isClockRunning(), c.clockRate > 0);
        // Without a clock records render at once.
        if (!c.clockRate) {
            poster->clear();
            render(pen(QVEventPenDraggedType, 0, 0));
            EXPECT_EQ(poster->events().size(), 1u);
        }
    }
    defaults().removeObjectForKey("PenClockRateOverride");
    defaults().removeObjectForKey("DisablePenRateControl");
    unit->setClockRate(100);
    poster->clear();
    const auto start = time.clock->now();
    render(pen(QVEventPenDownType, 0, 0));
    render(pen(QVEventPenDraggedType, 0.1f, 0));
    render(pen(QVEventStokeEnd, 0.1f, 0));
    EXPECT_TRUE(poster->entries().empty());
    EXPECT_EQ(unit->bufferedEvents().size(), 3u);
    // One record per 10 ms tick.
    Platform::RunLoop::current().runUntil([&] { return unit->bufferedEvents().empty(); }, 1s);
    const auto& entries = poster->entries();
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(entries[0].time - start, 10ms);
    EXPECT_EQ(entries[4].time - start, 20ms);
    EXPECT_EQ(entries[5].time - start, 30ms);
}

TEST_F(PenTest, QueueKeepsDownsAndUpsAndSetClockRateRendersIt) {
    unit->setClockRate(10);  // 100 ms holds one tick: the minimum of 4 applies
    ASSERT_EQ(unit->bufferCapacity(), 4u);
    render(pen(QVEventPenDownType, 0, 0));
    for (int i = 1; i <= 5; ++i) render(pen(QVEventPenDraggedType, float(i) / 10, 0));
    render(pen(QVEventStokeEnd, 0.5f, 0));
    std::vector<std::pair<uint8_t, float>> queued;
    for (const auto& e : unit->bufferedEvents()) queued.emplace_back(e.header.type, e.payload.point.x);
    // The oldest drags that drags follow went; the last drag before the up stays.
    const std::vector<std::pair<uint8_t, float>> expected = {
        {QVEventPenDownType, 0.f}, {QVEventPenDraggedType, 0.4f}, {QVEventPenDraggedType, 0.5f}, {QVEventStokeEnd, 0.5f}};
    EXPECT_EQ(queued, expected);
    // A new rate renders what waits instead of dropping it: the button goes up.
    unit->setClockRate(0);
    EXPECT_TRUE(unit->bufferedEvents().empty());
    const auto events = poster->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[events.size() - 3].type, SyntheticEventType::LeftMouseUp);
}

// A queue full of downs and ups (nothing to thin) renders its oldest ahead of the clock rather
// than drop the newest: every stroke opened is closed.
TEST_F(PenTest, AFullQueueRendersItsOldestEarlyAndDropsNothing) {
    unit->setClockRate(10);
    const int early = logCount("The pen queue is full");
    for (int i = 0; i < 700; ++i) {
        render(pen(QVEventPenDownType, 0, 0));
        render(pen(QVEventStokeEnd, 0, 0));
    }
    EXPECT_EQ(unit->bufferedEvents().size(), 1024u);
    EXPECT_GT(logCount("The pen queue is full"), early);
    auto count = [&](SyntheticEventType type) {
        const auto events = poster->events();
        return std::count_if(events.begin(), events.end(), [&](const SyntheticEvent& e) { return e.type == type; });
    };
    EXPECT_EQ(count(SyntheticEventType::LeftMouseDown) + count(SyntheticEventType::LeftMouseUp), 1400 - 1024);
    unit->setClockRate(0);
    EXPECT_EQ(count(SyntheticEventType::LeftMouseDown), 700);
    EXPECT_EQ(count(SyntheticEventType::LeftMouseUp), 700);
    EXPECT_EQ(poster->events()[poster->events().size() - 3].type, SyntheticEventType::LeftMouseUp);
}

TEST_F(PenTest, CursorHidesBalanceAndDisconnectEndsTheStroke) {
    XRGlobal::globalSystem()->drawing()->hideCursorEnabled()->setValue(true);
    render(pen(QVEventPenDownType, 0, 0));
    render(pen(QVEventPenDownType, 0, 0));  // a second down without an up
    EXPECT_EQ(poster->cursorHideCount(), 1);
    render(pen(QVEventPenDraggedType, 0.5f, 0.5f));
    poster->clear();
    unit->endOpenStroke();
    EXPECT_EQ(poster->cursorHideCount(), 0);
    const auto events = poster->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type, SyntheticEventType::LeftMouseUp);
    EXPECT_EQ(events[0].location, selection->displayEventPointFromNormalizedPoint({0.5, 0.5}));
    EXPECT_EQ(events[1].integerValueField(Platform::SyntheticEventTabletProximityEventEnterProximity), 0);
    poster->clear();
    unit->endOpenStroke();  // nothing open
    EXPECT_TRUE(poster->entries().empty());
}

TEST(PenVersions, AtLeast167) {
    const std::pair<const char*, bool> cases[] = {
        {"1.6.7", true}, {"1.7", true}, {"2", true},     {"1.6.6", false}, {"1.6", false},
        {"", false},     {"x.y", false}, {"1.6.7b", true}, {"18446744073709551616", true},
    };
    for (const auto& [version, atLeast] : cases)
        EXPECT_EQ(QVIsGreaterThanOrEqualToMajorVersionMinorVersionPatchVersion(version, 1, 6, 7), atLeast) << version;
}

TEST_F(PenTest, ClipStudioSettingTurnsTheClockOff) {
    struct Case {
        const char* version;
        std::vector<std::string> rows;
        bool disabled;
    } cases[] = {
        {"1.6.7", {"3"}, true},       {"1.6.7", {"'3'"}, true},     {"1.6.7", {"2"}, false},
        {"1.6.7", {"3", "3"}, false}, {"1.6.7", {}, false},         {"1.6.6", {"3"}, false},
        {"1.6.7", {"' 3\n'"}, true}, {"1.6.7", {"'3.0'"}, false},  {"1.6.7", {"'33'"}, false},
    };
    app.isClipStudio = true;
    for (const auto& c : cases) {
        writeClipStudioConfig(c.rows);
        app.bundleVersion = c.version;
        EXPECT_EQ(unit->shouldDisableClockForClipStudio(), c.disabled) << c.version << " " << c.rows.size();
        unit->setClockRate(60);
        EXPECT_EQ(unit->isClockRunning(), !c.disabled);
    }
    // No database, or a folder in its place: NO, and nothing is created.
    std::filesystem::remove(folder.path() / "Config.sqlite");
    EXPECT_FALSE(QVPenUnit::clipStudioReducesEvents(folder.path() / "Config.sqlite"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "Config.sqlite"));
    EXPECT_FALSE(QVPenUnit::clipStudioReducesEvents(folder.path()));
    EXPECT_EQ(QVPenUnit::defaultClipStudioConfigPath().filename(), "Config.sqlite");
}

}  // namespace

#include <Event/QVHeldInputReleaser.h>
#include <Event/QVKeyUnit.h>

namespace {

TEST_F(PenTest, DisconnectMidStrokeWithShiftLeavesNothingPressed) {
    XRGlobal::globalSystem()->drawing()->hideCursorEnabled()->setValue(true);
    auto service = std::make_shared<QVEventService>();
    auto releaser = QVHeldInputReleaser::observe(*service, unit);
    auto key = QVWicketEventRenderUnit::renderUnitWithScreenSelection<QVKeyUnit>(selection);
    QVEventStruct shift{};
    shift.header.type = QVEventKey;
    shift.payload.key.keyCode = 0xFFFF;
    shift.payload.key.modifierFlags = 0x20000;
    key->renderEvent(&shift);
    render(pen(QVEventPenDownType, 0, 0));
    render(pen(QVEventPenDraggedType, 0.2f, 0));
    EXPECT_EQ(poster->pressedButtons(), 1u);
    EXPECT_EQ(poster->modifierFlags(), 0x20000u);
    releaser->eventServiceDidDisconnect(*service);
    EXPECT_EQ(poster->pressedButtons(), 0u);
    EXPECT_EQ(poster->modifierFlags(), 0u);
    EXPECT_EQ(poster->cursorHideCount(), 0);
    const auto events = poster->events();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[events.size() - 4].type, SyntheticEventType::LeftMouseUp);
    EXPECT_EQ(events[events.size() - 3].integerValueField(Platform::SyntheticEventTabletProximityEventEnterProximity), 0);
    EXPECT_EQ(events.back().type, SyntheticEventType::FlagsChanged);
    service->removeObserverForIncomingEventType(releaser.get(), QVEventEndSentinel);
}

}  // namespace
