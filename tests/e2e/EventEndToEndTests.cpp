// Input events from a tablet in a process of its own (QVRuntimeTestTablet) to the Mac's event
// service and rendering engine, over the network interface on loopback.
#include "TabletEventLink.h"
#include "TabletEvents.h"

#include <QVTestSupport/AcceptingHostDelegate.h>
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TabletHostSession.h>
#include <QVTestSupport/TabletProcess.h>
#include <QVTestSupport/TempFolder.h>

#include <CorvexFoundation/QVCrashReporterLog.h>
#include <CorvexFoundation/QVStringUtils.h>
#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVNetServerInterface.h>
#include <CorvexKit/QVSocketRunTime.h>
#include <Event/QVEventRenderingEngine.h>
#include <Event/QVEventService.h>
#include <Event/QVWicketEventRenderUnit.h>

#include <Platform/Net/NetService.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tablet_events::eventsCommand;
using tablet_events::hexOf;

// Takes every type 1 to 50 and keeps a copy of each record.
class RecordingUnit : public QVWicketEventRenderUnit {
public:
    std::vector<uint8_t> compatibleEventTypes() const override { return tablet_events::unitEventTypes(); }
    void renderEvent(const QVEventStruct* e) override { received.push_back(*e); }
    const char* className() const override { return "RecordingUnit"; }
    std::vector<QVEventStruct> received;
};

int logCount(const std::string& text) {
    int found = 0;
    for (const std::string& line : QVCrashReporterLogLines()) found += line.find(text) != std::string::npos;
    return found;
}

// A record of the type with seeded random payload bytes.
QVEventStruct randomRecord(std::mt19937& random, uint8_t type) {
    QVEventStruct e{};
    auto* bytes = reinterpret_cast<uint8_t*>(&e);
    for (size_t i = 8; i < sizeof e; ++i) bytes[i] = uint8_t(random());
    e.header.type = type;
    return e;
}

class EventEndToEnd : public tablet_events::TabletEventLink<RecordingUnit> {
protected:
    EventEndToEnd() : TabletEventLink("E2E-events") {}
    bool sendEvents(const std::vector<QVEventStruct>& records, bool drop = false) {
        return tablet_events::sendEvents(*tablet, records, drop);
    }
    // The tablet's side of the stream ("acked 3, resends 0, lastAck 3"), for failure messages.
    std::string tabletStatus() {
        const auto status = tablet->askValue(R"({"cmd":"events-status"})");
        if (!status) return "no status";
        std::string text;
        for (const char* key : {"acked", "resends", "lastAck"}) {
            const auto* value = status->find(key);
            text += (text.empty() ? "" : ", ") + std::string(key) + " " +
                    std::to_string(value ? value->int64Value().value_or(-1) : -1);
        }
        return text;
    }
    // Sends one marked pen record per command until one arrives (a hand-made datagram may have
    // taken the numbers the tablet uses next); true once it did.
    bool laterEventsArrive() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            QVEventStruct e{};
            e.header.type = 2;
            e.payload.point = {float(++marker), 0.5f};
            if (!sendEvents({e, e})) return false;
            if (runMainLoopUntil([&] {
                    return !unit->received.empty() && unit->received.back().payload.point.x == float(marker);
                }, 3s))
                return true;
        }
        return false;
    }

    int marker = 1000;
};

}  // namespace

// 1,000 records of every type the units take, in 20 datagrams: each arrives once, in order, byte
// for byte (with the number the tablet stamped).
TEST_F(EventEndToEnd, AThousandMixedRecordsArriveOnceInOrder) {
    std::mt19937 random(31);
    std::vector<QVEventStruct> sent;
    for (int batch = 0; batch < 20; ++batch) {
        std::vector<QVEventStruct> records;
        for (int i = 0; i < 50; ++i) {
            uint8_t type = uint8_t(1 + sent.size() % 50);
            if (type == QVEventEndSentinel) type = QVEventKeyCombo;
            records.push_back(randomRecord(random, type));
            records.back().header.sequenceIndex = uint32_t(sent.size());
            sent.push_back(records.back());
        }
        ASSERT_TRUE(sendEvents(records)) << tablet->all();
    }
    ASSERT_TRUE(runMainLoopUntil([&] { return unit->received.size() >= 1000; }, 30s))
        << unit->received.size() << " received; tablet: " << tabletStatus();
    ASSERT_EQ(unit->received.size(), 1000u);
    for (size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(hexOf(unit->received[i]), hexOf(sent[i])) << i;
    ASSERT_TRUE(runMainLoopUntil([&] {
        const auto status = tablet->askValue(R"({"cmd":"events-status"})");
        const auto* acked = status ? status->find("acked") : nullptr;
        return acked && acked->int64Value() == 1000;
    }, 10s)) << tabletStatus();
}

// A datagram the tablet's transmitter drops is reported lost, sent again, and its events replay
// once, in order.
TEST_F(EventEndToEnd, ADroppedDatagramIsResentAndReplaysOnce) {
    std::mt19937 random(5);
    std::vector<QVEventStruct> records = {randomRecord(random, 1), randomRecord(random, 2), randomRecord(random, 3)};
    ASSERT_TRUE(sendEvents(records, true)) << tablet->all();
    ASSERT_TRUE(runMainLoopUntil([&] { return unit->received.size() >= 3; }, 20s));
    ASSERT_TRUE(laterEventsArrive());
    // The service hands records out in time slices: the marked pair may arrive apart. Any replay
    // of the dropped three would come before it.
    ASSERT_TRUE(runMainLoopUntil([&] { return unit->received.size() >= 5; }, 3s)) << unit->received.size();
    ASSERT_EQ(unit->received.size(), 5u);
    for (uint32_t i = 0; i < 3; ++i) {
        records[i].header.sequenceIndex = i;
        EXPECT_EQ(hexOf(unit->received[i]), hexOf(records[i]));
    }
    const auto status = tablet->askValue(R"({"cmd":"events-status"})");
    ASSERT_TRUE(status);
    EXPECT_GE(status->find("resends")->int64Value().value_or(0), 1);
}

// Hand-made datagrams each log one clear line; the tablet's events after them still arrive.
TEST_F(EventEndToEnd, HandMadeDatagramsAreLoggedAndLaterEventsArrive) {
    ASSERT_TRUE(laterEventsArrive());
    auto payloadHex = [&](uint32_t first, const std::vector<QVEventStruct>& records) {
        std::string hex = hexOf(&first, 4);
        for (const auto& r : records) hex += hexOf(r);
        return hex;
    };
    QVEventStruct pen{};
    pen.header.type = 2;
    struct Case {
        const char* name;
        int type;
        std::function<std::string()> hex;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"4 bytes", 2, [] { return std::string("00000000"); }, "eventsCount == 0"},
        {"4 + 41 bytes", 2, [] { return std::string(90, '0'); },
         "Malformed read data, payloadLen:41 extra:1 (QVEventStruct size:40)"},
        {"no sentinel", 2, [&] { return payloadHex(service->dstStreamAck(), {pen, pen}); },
         "incoming last event doesnt contain end sentinel"},
        {"end past 2^32 - 1", 2, [&] { return payloadHex(0xFFFFFFFFu, {pen, QVEventEndSentinelEvent}); },
         "ends past the last sequence number"},
        {"message type 9", 9, [] { return std::string("01020304"); }, "Unknown type: 9"},
        {"first above ack", 2, [&] { return payloadHex(service->dstStreamAck() + 2, {pen, QVEventEndSentinelEvent}); },
         "Dropping events"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = logCount(c.line);
        const std::string command = R"({"cmd":"raw","lane":"dgram","channel":5,"id":0,"type":)" + std::to_string(c.type) +
                                    R"(,"hex":")" + c.hex() + "\"}";
        const auto answer = tablet->ask(command);
        ASSERT_TRUE(answer && answer->find("\"ok\":true") != std::string::npos) << tablet->all();
        EXPECT_TRUE(runMainLoopUntil([&] { return logCount(c.line) > before; }));
        EXPECT_TRUE(laterEventsArrive());
    }
}

// The Mac's one record (type 46, value 1) reaches the tablet byte for byte; after a new
// connection both directions start at 0 again.
TEST_F(EventEndToEnd, MacRecordReachesTheTabletAndReconnectsStartAtZero) {
    QVEventStruct crash = QVEventStream::event();
    crash.header.type = QVEventClientCrashType;
    crash.payload.value = 1;
    ASSERT_TRUE(service->sendEvent(&crash));
    EXPECT_EQ(crash.header.sequenceIndex, 0u);
    ASSERT_TRUE(tablet->waitFor("\"hex\":\"" + hexOf(crash) + "\"")) << tablet->all();
    ASSERT_TRUE(laterEventsArrive());
    ASSERT_GT(service->dstStreamAck(), 0u);

    tablet.reset();
    ASSERT_TRUE(runMainLoopUntil([&] { return service->srcStream() == nullptr; }));
    startTablet();
    EXPECT_EQ(service->dstStreamAck(), 0u);
    const size_t before = unit->received.size();
    ASSERT_TRUE(laterEventsArrive());
    EXPECT_EQ(unit->received[before].header.sequenceIndex, 0u);
    QVEventStruct again = crash;
    ASSERT_TRUE(service->sendEvent(&again));
    EXPECT_EQ(again.header.sequenceIndex, 0u);
    ASSERT_TRUE(tablet->waitFor("\"hex\":\"" + hexOf(again) + "\"")) << tablet->all();
}
