// The rendering engine and the unit bases, on the main thread and the virtual clock.
#include "EventServiceTestSupport.h"

#include <Event/QVEventRenderingEngine.h>
#include <Event/QVWicketEventRenderUnit.h>

#include <Platform/Base/RunLoop.h>

#include <QVTestSupport/VirtualTime.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace event_test;
using namespace std::chrono_literals;

namespace {

// Records "<name> <type>#<number>" for each event; pauses once per event when asked to.
class RecordingUnit : public QVWicketEventRenderUnit {
public:
    RecordingUnit() = default;
    RecordingUnit(std::string name, std::vector<uint8_t> types, std::vector<std::string>* log, bool pauses = false)
        : name_(std::move(name)), types_(std::move(types)), log_(log), pauses_(pauses) {}
    std::vector<uint8_t> compatibleEventTypes() const override { return types_; }
    void renderEvent(const QVEventStruct* e) override {
        QVWicketEventRenderUnit::renderEvent(e);
        if (!log_) return;
        const std::string tag = name_ + " " + std::to_string(e->header.type) + "#" + std::to_string(e->header.sequenceIndex);
        log_->push_back(tag);
        if (!pauses_) return;
        sleepBetweenEventPost();
        log_->push_back(tag + " end");
    }
    const char* className() const override { return "RecordingUnit"; }

private:
    std::string name_;
    std::vector<uint8_t> types_{3};
    std::vector<std::string>* log_ = nullptr;
    bool pauses_ = false;
};

QVEventStruct event(uint8_t type, uint32_t number) {
    QVEventStruct e = makeEvent(type);
    e.header.sequenceIndex = number;
    return e;
}

class EngineTest : public ::testing::Test {
protected:
    void deliver(uint8_t type, uint32_t number) {
        const QVEventStruct e = event(type, number);
        engine->eventServiceDidReceiveEvent(*service, &e);
    }
    std::shared_ptr<QVEventService> service = std::make_shared<QVEventService>();
    std::shared_ptr<QVEventRenderingEngine> engine = QVEventRenderingEngine::engine();
    std::vector<std::string> log;
};

}  // namespace

// A then B in their order; disabled units skipped silently, from the next event on.
TEST_F(EngineTest, UnitsRenderInOrderAndDisabledOnesAreSkipped) {
    auto a = std::make_shared<RecordingUnit>("A", std::vector<uint8_t>{1, 2}, &log);
    auto b = std::make_shared<RecordingUnit>("B", std::vector<uint8_t>{1}, &log);
    engine->setRenderingUnits({a, b});
    EXPECT_EQ(engine->renderingUnits().size(), 2u);
    const int none = logCount("No rendering units for");
    deliver(1, 0);
    deliver(2, 1);
    a->setDisabled(true);
    EXPECT_TRUE(a->isEnabled());  // the getter returns the disabled flag
    deliver(1, 2);
    b->setDisabled(true);
    deliver(1, 3);
    EXPECT_EQ(log, (std::vector<std::string>{"A 1#0", "B 1#0", "A 2#1", "B 1#2"}));
    EXPECT_EQ(logCount("No rendering units for"), none);

    // The base's own check on a disabled unit.
    const int asserted = logCount("RenderUnit (RecordingUnit) is disabled, we shouldnt get called");
    const QVEventStruct e = event(1, 4);
    a->QVEventRenderUnit::renderEvent(&e);
    EXPECT_EQ(logCount("RenderUnit (RecordingUnit) is disabled, we shouldnt get called"), asserted + 1);
}

// Types no unit takes (0, 43) are logged with their description; so is every type with no units set.
TEST_F(EngineTest, EventsWithoutUnitsAreLogged) {
    engine->setRenderingUnits({std::make_shared<RecordingUnit>("A", std::vector<uint8_t>{1}, &log)});
    struct Case {
        uint8_t type;
        uint32_t number;
        const char* line;
    };
    for (const Case& c : {Case{0, 5, "No rendering units for [#5 Event type:0]"},
                          Case{43, 6, "No rendering units for [#6 Event type:43]"}}) {
        const int before = logCount(c.line);
        deliver(c.type, c.number);
        EXPECT_EQ(logCount(c.line), before + 1) << c.line;
    }
    engine->setRenderingUnits({});
    const int before = logCount("No rendering units for [#7 QVEventPenDownType]");
    deliver(1, 7);
    EXPECT_EQ(logCount("No rendering units for [#7 QVEventPenDownType]"), before + 1);
    // Key records are named by their type only: what was typed stays out of the log.
    for (const Case& c : {Case{QVEventKey, 8, "No rendering units for [#8 QVEventKey]"},
                          Case{QVEventKeyCombo, 9, "No rendering units for [#9 QVEventKeyCombo]"}}) {
        const int keyBefore = logCount(c.line);
        deliver(c.type, c.number);
        EXPECT_EQ(logCount(c.line), keyBefore + 1) << c.line;
    }
    EXPECT_TRUE(log.empty());
}

// Registered for 0 to 254 (never 255), once even when set twice; none unregisters; a destroyed
// engine detaches.
TEST_F(EngineTest, RegistrationFollowsTheService) {
    const int twice = logCount("already set to track event");
    engine->setEventService(service);
    engine->setEventService(service);
    EXPECT_EQ(logCount("already set to track event"), twice);
    EXPECT_EQ(engine->eventService(), service);
    for (int type : {0, 1, 43, 254}) EXPECT_EQ(service->incomingCenter().observersForEventType(uint8_t(type)).size(), 1u);
    EXPECT_TRUE(service->incomingCenter().observersForEventType(255).empty());

    engine->setEventService(nullptr);
    EXPECT_TRUE(service->incomingCenter().observersForEventType(1).empty());
    EXPECT_EQ(engine->eventService(), nullptr);

    engine->setEventService(service);
    const int missing = logCount("Coundn't find observer");
    engine.reset();
    EXPECT_TRUE(service->incomingCenter().observersForEventType(1).empty());
    EXPECT_EQ(logCount("Coundn't find observer"), missing);
}

// A unit whose selection went away logs on every event until it gets a new one.
TEST_F(EngineTest, AReleasedSelectionIsLogged) {
    auto selection = std::make_shared<QVScreenSelection>();
    auto unit = QVWicketEventRenderUnit::renderUnitWithScreenSelection<RecordingUnit>(selection);
    EXPECT_EQ(unit->screenSelection(), selection);
    engine->setRenderingUnits({unit});
    const int nil = logCount("_screenSelection is nil");
    deliver(3, 0);
    EXPECT_EQ(logCount("_screenSelection is nil"), nil);
    selection.reset();
    deliver(3, 1);
    deliver(3, 2);
    EXPECT_EQ(logCount("_screenSelection is nil"), nil + 2);
    auto fresh = std::make_shared<QVScreenSelection>();
    unit->setScreenSelection(fresh);
    deliver(3, 3);
    EXPECT_EQ(logCount("_screenSelection is nil"), nil + 2);
}

// One event at a time: the second waits until the first unit returns from its 0.05 s pause, while
// a timer fires inside that pause. Past the FIFO's bound moves fold into the move before them and
// nothing else is dropped: a flood whose last event is a release still renders the release.
TEST_F(EngineTest, RenderingIsSerialWhileUnitsPause) {
    VirtualTime time;
    time.setIdleJump(true);
    const auto start = time.clock->now();
    auto pausing = std::make_shared<RecordingUnit>("P", std::vector<uint8_t>{1, 2}, &log, true);
    auto quick = std::make_shared<RecordingUnit>("Q", std::vector<uint8_t>{3, QVEventLeftMouseDraggedType}, &log);
    engine->setRenderingUnits({pausing, quick});
    auto& loop = Platform::RunLoop::main();
    auto timer = loop.scheduleTimer(20ms, false, [&](Platform::Timer&) { log.push_back("timer"); });
    loop.post([&] { deliver(1, 0); });
    loop.post([&] { deliver(2, 1); });
    loop.post([&] {
        EXPECT_EQ(engine->pendingEventCount(), 1u);
        deliver(3, 2);
    });
    ASSERT_TRUE(runMainLoopUntil([&] { return log.size() == 6; }));
    EXPECT_EQ(log, (std::vector<std::string>{"P 1#0", "timer", "P 1#0 end", "P 2#1", "P 2#1 end", "Q 3#2"}));
    EXPECT_EQ(time.clock->now() - start, 100ms);
    EXPECT_EQ(engine->pendingEventCount(), 0u);

    struct Case {
        const char* name;
        uint8_t floodType;
        std::vector<std::string> tail;  // the last lines rendered
        size_t lines;
    };
    const std::vector<Case> cases = {
        {"releases past the bound are all kept", 3, {"Q 3#1039", "Q 3#1040", "Q 3#1041"}, 2 + 1031},
        {"moves past the bound fold, the release after them renders", QVEventLeftMouseDraggedType,
         {"Q 12#1031", "Q 12#1032", "Q 12#1040", "Q 3#1041"}, 2 + 1022 + 1 + 1},
    };
    const int kept = logCount("events wait for rendering, keeping");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        loop.post([&] { deliver(1, 10); });
        loop.post([&] {
            for (uint32_t i = 0; i < 1030; ++i) deliver(c.floodType, 11 + i);
            deliver(3, 1041);
        });
        ASSERT_TRUE(runMainLoopUntil([&] { return !log.empty() && log.back() == "Q 3#1041"; }));
        ASSERT_TRUE(flushMainQueue());
        EXPECT_EQ(log.size(), c.lines);
        EXPECT_EQ(log[2], "Q " + std::to_string(c.floodType) + "#11");
        ASSERT_GE(log.size(), c.tail.size());
        EXPECT_EQ(std::vector<std::string>(log.end() - std::ptrdiff_t(c.tail.size()), log.end()), c.tail);
    }
    EXPECT_GT(logCount("events wait for rendering, keeping"), kept);
    time.setIdleJump(false);
}
