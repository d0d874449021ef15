// A flood of input from a tablet in a process of its own (QVRuntimeTestTablet) while the Mac's
// main thread is busy: the event service and the rendering engine keep every press and release,
// so nothing stays held once the flood is over.
#include "TabletEventLink.h"
#include "TabletEvents.h"

#include <QVTestSupport/MainLoopWait.h>

#include <Event/QVWicketEventRenderUnit.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tablet_events::eventsCommand;

// What the tablet's records hold down: keys by code, mouse buttons by down type, the pen. Pauses
// like the key poster on every press, so the flood meets a busy main thread there too.
class HeldInputUnit : public QVWicketEventRenderUnit {
public:
    std::vector<uint8_t> compatibleEventTypes() const override { return tablet_events::unitEventTypes(); }
    void renderEvent(const QVEventStruct* e) override {
        ++rendered;
        bool press = false;
        switch (e->header.type) {
        case QVEventKey:
            press = e->payload.key.state == 0;
            if (press) keys.insert(e->payload.key.keyCode);
            if (e->payload.key.state == 2) keys.erase(e->payload.key.keyCode);
            break;
        case QVEventLeftMouseDownType:
        case QVEventOtherMouseDownType:
        case QVEventRightMouseDownType:
            buttons.insert(e->header.type);
            press = true;
            break;
        case QVEventLeftMouseUpType:
        case QVEventOtherMouseUpType:
        case QVEventRightMouseUpType: buttons.erase(uint8_t(e->header.type - 2)); break;
        case QVEventPenDownType:
            pen = true;
            press = true;
            break;
        case QVEventStokeEnd:
            pen = false;
            ++penUps;
            break;
        default: break;
        }
        if (press) sleepBetweenEventPost();
    }
    bool held() const { return !keys.empty() || !buttons.empty() || pen; }
    const char* className() const override { return "HeldInputUnit"; }

    std::set<uint16_t> keys;
    std::set<uint8_t> buttons;
    bool pen = false;
    int penUps = 0;
    int rendered = 0;
};

QVEventStruct key(uint16_t code, uint32_t state) {
    QVEventStruct e{};
    e.header.type = QVEventKey;
    e.payload.key.keyCode = code;
    e.payload.key.state = state;
    return e;
}

QVEventStruct record(uint8_t type, float x = 0) {
    QVEventStruct e{};
    e.header.type = type;
    e.payload.point = {x, 0.25f};
    e.info.pen.pressure = 0.5f;
    return e;
}

// Waits without running the main loop: the Mac's main thread stays busy meanwhile.
bool waitWithoutMainLoop(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class InputFloodEndToEnd : public tablet_events::TabletEventLink<HeldInputUnit> {
protected:
    InputFloodEndToEnd() : TabletEventLink("E2E-input-flood") {}
    void SetUp() override {
        TabletEventLink::SetUp();
        ASSERT_TRUE(tablet_events::datagramsArrive(*tablet, *service));
    }
};

}  // namespace

// A key, a button and the pen go down; 20,000 pen drags follow as fast as the tablet sends them
// while the Mac's main thread does not run; then the three releases. Once the main thread runs
// again, the releases render and nothing is held.
TEST_F(InputFloodEndToEnd, TwentyThousandEventsEndingInReleasesLeaveNothingHeld) {
    ASSERT_TRUE(tablet_events::sendEvents(
        *tablet, {key(0x0C, 0), record(QVEventLeftMouseDownType), record(QVEventPenDownType)}));
    ASSERT_TRUE(runMainLoopUntil([&] { return unit->held() && unit->pen && unit->keys.size() == 1; }, 20s));
    const uint32_t before = service->dstStreamAck();

    constexpr uint32_t flood = 20000;
    ASSERT_TRUE(tablet->send(R"({"cmd":"events-stream","hz":10000,"count":20000,"type":2})"));
    ASSERT_TRUE(waitWithoutMainLoop([&] { return service->dstStreamAck() >= before + flood; }, 120s))
        << "ack " << service->dstStreamAck() << " of " << before + flood;
    ASSERT_TRUE(tablet->send(eventsCommand({key(0x0C, 2), record(QVEventLeftMouseUpType), record(QVEventStokeEnd)})));
    ASSERT_TRUE(waitWithoutMainLoop([&] { return service->dstStreamAck() >= before + flood + 3; }, 60s));

    EXPECT_TRUE(runMainLoopUntil([&] { return unit->penUps == 1 && !unit->held(); }, 60s))
        << "keys " << unit->keys.size() << " buttons " << unit->buttons.size() << " pen " << unit->pen
        << " rendered " << unit->rendered;
    EXPECT_EQ(service->pendingIncomingCount(), 0u);
}
