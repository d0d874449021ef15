// The event service between a server-role and a client-role host over loopback, and its
// notification centers.
#include "EventHostPair.h"
#include "EventServiceTestSupport.h"

#include <Event/QVEventNotificationCenter.h>

#include <gtest/gtest.h>

using namespace event_test;

namespace {

class EventServiceTest : public EventHostPair {
protected:
    // The Mac's counting service, observed for every type.
    void makeMac() {
        mac = QVService::serverServiceWithChannel<CountingEventService>(server->channelForNumber(QVChannelEvent));
        const auto types = allTypes();
        mac->addObserverForIncomingEventTypesCount(macObserver, types.data(), uint32_t(types.size()));
    }
    std::shared_ptr<CountingEventService> mac;
    std::shared_ptr<RecordingObserver> macObserver = std::make_shared<RecordingObserver>();
};

std::vector<uint32_t> numbers(const std::vector<QVEventStruct>& events) {
    std::vector<uint32_t> out;
    for (const auto& e : events) out.push_back(e.header.sequenceIndex);
    return out;
}

}  // namespace

// Events cross in order both ways and come back as deliveries; connection notices frame them;
// every connect starts both directions at 0.
TEST_F(EventServiceTest, EventsCrossInOrderAndEveryConnectStartsAtZero) {
    makeMac();
    auto pad = QVService::clientServiceWithChannel<CountingEventService>(client->channelForNumber(QVChannelEvent));
    auto padObserver = std::make_shared<RecordingObserver>();
    pad->addObserverForIncomingEventType(padObserver, QVEventClientCrashType);
    const auto types = allTypes();
    pad->addObserverForOutgoingEventTypesCount(padObserver, types.data(), uint32_t(types.size()));
    ASSERT_TRUE(connect());
    ASSERT_TRUE(runMainLoopUntil([&] { return macObserver->count("connect") == 1 && padObserver->count("connect") == 1; }));

    std::vector<QVEventStruct> batch = {makeEvent(1, 0.1f), makeEvent(2, 0.2f), makeEvent(3, 0.3f)};
    ASSERT_TRUE(pad->sendEventsCount(batch.data(), 3));
    EXPECT_EQ(numbers(batch), (std::vector<uint32_t>{0, 1, 2}));
    for (int i = 0; i < 2; ++i) {
        QVEventStruct e = makeEvent(22, float(i));
        ASSERT_TRUE(pad->sendEvent(&e));
    }
    ASSERT_TRUE(runMainLoopUntil([&] { return macObserver->received.size() == 5 && padObserver->delivered.size() == 5; }));
    EXPECT_EQ(numbers(macObserver->received), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(bytesOf(macObserver->received[1]), bytesOf(batch[1]));
    EXPECT_EQ(numbers(padObserver->willSend), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(numbers(padObserver->delivered), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(macObserver->order.front(), "connect");

    QVEventStruct crash = QVEventStream::event();
    crash.header.type = QVEventClientCrashType;
    crash.payload.value = 1;
    ASSERT_TRUE(mac->sendEvent(&crash));
    ASSERT_TRUE(runMainLoopUntil([&] { return padObserver->received.size() == 1; }));
    EXPECT_EQ(bytesOf(padObserver->received[0]), bytesOf(crash));

    ASSERT_TRUE(disconnect());
    ASSERT_TRUE(runMainLoopUntil([&] { return macObserver->count("disconnect") == 1; }));
    EXPECT_EQ(macObserver->order.back(), "disconnect");
    EXPECT_EQ(mac->srcStream(), nullptr);
    QVEventStruct late = makeEvent(1);
    EXPECT_FALSE(mac->sendEvent(&late));

    ASSERT_TRUE(connect());
    ASSERT_TRUE(runMainLoopUntil([&] { return macObserver->count("connect") == 2 && padObserver->count("connect") == 2; }));
    QVEventStruct again = makeEvent(1);
    ASSERT_TRUE(pad->sendEvent(&again));
    EXPECT_EQ(again.header.sequenceIndex, 0u);
    ASSERT_TRUE(runMainLoopUntil([&] { return macObserver->received.size() == 6; }));
    EXPECT_EQ(macObserver->received.back().header.sequenceIndex, 0u);
    QVEventStruct reply = makeEvent(QVEventClientCrashType);
    ASSERT_TRUE(mac->sendEvent(&reply));
    EXPECT_EQ(reply.header.sequenceIndex, 0u);
}

// Against a peer played by hand: a repeated message is acked again without events; an unknown
// type is logged; the message IDs are the acks.
TEST_F(EventServiceTest, DuplicatesAreAckedAgainWithoutEvents) {
    makeMac();
    auto peer = QVService::clientServiceWithChannel<RawEventPeer>(client->channelForNumber(QVChannelEvent));
    ASSERT_TRUE(connect());
    ASSERT_TRUE(peer->send(eventsPayload(0, 2), QVEventServiceEvents, 2));
    ASSERT_TRUE(runMainLoopUntil([&] { return peer->acks().size() == 1 && macObserver->received.size() == 2; }));
    EXPECT_EQ(peer->acks(), (std::vector<uint32_t>{2}));
    ASSERT_TRUE(peer->send(eventsPayload(0, 2), QVEventServiceEvents, 2));
    ASSERT_TRUE(runMainLoopUntil([&] { return peer->acks().size() == 2; }));
    ASSERT_TRUE(flushMainQueue());
    EXPECT_EQ(peer->acks(), (std::vector<uint32_t>{2, 2}));
    EXPECT_EQ(macObserver->received.size(), 2u);

    const int unknown = logCount("Unknown type: 9");
    ASSERT_TRUE(peer->send({1, 2, 3, 4}, 9, 0));
    EXPECT_TRUE(runMainLoopUntil([&] { return logCount("Unknown type: 9") > unknown; }));
}

// A malformed first message ends its batch: neither it nor the good one after it is handled or acked.
TEST_F(EventServiceTest, AMalformedFirstMessageStopsItsBatchWithoutAnAck) {
    makeMac();
    auto peer = QVService::clientServiceWithChannel<RawEventPeer>(client->channelForNumber(QVChannelEvent));
    ASSERT_TRUE(connect());
    const int failed = logCount("_dstStream failed to sync");
    std::vector<std::shared_ptr<QVReadData>> batch = {readOf(std::vector<uint8_t>(45, 0)), readOf(eventsPayload(0, 1))};
    mac->dgramDidReceiveMessagesType(batch, QVEventServiceEvents);
    ASSERT_TRUE(flushMainQueue());
    EXPECT_EQ(mac->acksSent.load(), 0);
    EXPECT_TRUE(macObserver->received.empty());
    EXPECT_EQ(logCount("_dstStream failed to sync"), failed + 1);
    EXPECT_EQ(mac->dstStreamAck(), 0u);

    std::vector<std::shared_ptr<QVReadData>> good = {readOf(eventsPayload(0, 1))};
    mac->dgramDidReceiveMessagesType(good, QVEventServiceEvents);
    EXPECT_EQ(mac->acksSent.load(), 1);
    ASSERT_TRUE(runMainLoopUntil([&] { return macObserver->received.size() == 1; }));
}

// Loss reports repair only the current message: an older events ID or an overtaken ack is left
// alone; re-sending stops after 251 in a row until the next send.
TEST_F(EventServiceTest, LossesRepairOnlyTheCurrentMessageAndResendingStops) {
    makeMac();
    auto peer = QVService::clientServiceWithChannel<RawEventPeer>(client->channelForNumber(QVChannelEvent));
    ASSERT_TRUE(connect());
    QVEventStruct a = makeEvent(QVEventClientCrashType), b = makeEvent(QVEventClientCrashType);
    ASSERT_TRUE(mac->sendEvent(&a));
    ASSERT_TRUE(mac->sendEvent(&b));
    ASSERT_EQ(mac->eventsSent.load(), 2);
    const uint32_t older = 1, current = 2;
    mac->dgramDidLoseMessagesWithIDCountType(&older, 1, QVEventServiceEvents);
    EXPECT_EQ(mac->eventsSent.load(), 2);
    mac->dgramDidLoseMessagesWithIDCountType(&current, 1, QVEventServiceEvents);
    EXPECT_EQ(mac->eventsSent.load(), 3);
    EXPECT_EQ(mac->resendCount(), 1);
    // The re-sent message repeats both unacknowledged events.
    ASSERT_TRUE(runMainLoopUntil([&] { return peer->count(QVEventServiceEvents) == 3; }));
    EXPECT_EQ(peer->received().back().bytes, payload(0, {a, b, QVEventEndSentinelEvent}));

    ASSERT_TRUE(peer->send(eventsPayload(0, 1), QVEventServiceEvents, 1));
    ASSERT_TRUE(runMainLoopUntil([&] { return mac->acksSent.load() == 1; }));
    const uint32_t overtaken = 0, currentAck = 1;
    mac->dgramDidLoseMessagesWithIDCountType(&overtaken, 1, QVEventServiceAck);
    EXPECT_EQ(mac->acksSent.load(), 1);
    mac->dgramDidLoseMessagesWithIDCountType(&currentAck, 1, QVEventServiceAck);
    EXPECT_EQ(mac->acksSent.load(), 2);

    const int stops = logCount("I've tried to resend already enough times, will stop now.");
    for (int i = 0; i < 260; ++i) mac->dgramDidLoseMessagesWithIDCountType(&current, 1, QVEventServiceEvents);
    EXPECT_EQ(mac->eventsSent.load(), 2 + 251);
    EXPECT_EQ(mac->resendCount(), 251);
    EXPECT_GT(logCount("I've tried to resend already enough times, will stop now."), stops);

    QVEventStruct c = makeEvent(QVEventClientCrashType);
    ASSERT_TRUE(mac->sendEvent(&c));
    EXPECT_EQ(mac->resendCount(), 0);
    const uint32_t newest = 3;
    mac->dgramDidLoseMessagesWithIDCountType(&newest, 1, QVEventServiceEvents);
    EXPECT_EQ(mac->eventsSent.load(), 2 + 251 + 2);
    const int asserts = logCount("count > 0");
    mac->dgramDidLoseMessagesWithIDCountType(&newest, 0, QVEventServiceEvents);
    EXPECT_EQ(logCount("count > 0"), asserts + 1);
}

// With no later packet to reveal a loss and no ack, what stays unacknowledged is sent again once
// the connection has been quiet for a while.
TEST_F(EventServiceTest, UnacknowledgedEventsAreResentAfterAQuietInterval) {
    makeMac();
    auto peer = QVService::clientServiceWithChannel<RawEventPeer>(client->channelForNumber(QVChannelEvent));
    ASSERT_TRUE(connect());
    QVEventStruct a = makeEvent(QVEventClientCrashType);
    ASSERT_TRUE(mac->sendEvent(&a));
    ASSERT_TRUE(runMainLoopUntil([&] { return peer->count(QVEventServiceEvents) >= 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(peer->received().back().bytes, payload(0, {a, QVEventEndSentinelEvent}));
    EXPECT_GE(mac->resendCount(), 1);
    EXPECT_TRUE(mac->losses().empty());
}

// Datagrams the transmitter drops come back as loss reports carrying their IDs (the sender's ack
// for events, the ack value for acks) and are repaired: every event arrives once, in order.
TEST_F(EventServiceTest, DroppedDatagramsComeBackByIDAndAreRepaired) {
    makeMac();
    auto pad = QVService::clientServiceWithChannel<CountingEventService>(client->channelForNumber(QVChannelEvent));
    auto padObserver = std::make_shared<RecordingObserver>();
    const auto types = allTypes();
    pad->addObserverForOutgoingEventTypesCount(padObserver, types.data(), uint32_t(types.size()));
    ASSERT_TRUE(connect());

    pad->dropNextEvents = true;
    QVEventStruct first = makeEvent(2, 0.5f);
    ASSERT_TRUE(pad->sendEvent(&first));
    ASSERT_TRUE(runMainLoopUntil([&] { return macObserver->received.size() == 1; }, std::chrono::seconds(20)));
    EXPECT_TRUE(pad->lost(QVEventServiceEvents, 1));
    EXPECT_EQ(bytesOf(macObserver->received[0]), bytesOf(first));
    // The Mac hands the event to its main loop before it acks it: the next ack to drop is the
    // second event's only once the first one's has arrived.
    ASSERT_TRUE(runMainLoopUntil([&] { return padObserver->delivered.size() == 1; }, std::chrono::seconds(20)));

    mac->dropNextAck = true;
    QVEventStruct second = makeEvent(2, 0.75f);
    ASSERT_TRUE(pad->sendEvent(&second));
    ASSERT_TRUE(runMainLoopUntil([&] { return padObserver->delivered.size() == 2; }, std::chrono::seconds(20)));
    EXPECT_TRUE(mac->lost(QVEventServiceAck, 2));
    ASSERT_TRUE(flushMainQueue());
    EXPECT_EQ(numbers(macObserver->received), (std::vector<uint32_t>{0, 1}));
}

namespace {

// The i-th record of a flood: type i < count − 1 ? flood : last; x = i.
QVEventStruct floodRecord(uint32_t i, uint32_t count, uint8_t flood, uint8_t last) {
    QVEventStruct e = i + 1 < count ? makeEvent(flood, float(i)) : makeEvent(last, float(i));
    if (e.header.type == QVEventKey) e.payload.key.state = i % 2 ? 2 : 0;
    e.header.sequenceIndex = i;
    return e;
}

// Plays a peer that keeps its 1,023 unacknowledged events: each payload starts at the Mac's ack.
// Stops when all count records are acknowledged or an ack brings no progress; returns the ack.
uint32_t feedFromAck(QVEventService& mac, uint32_t count, uint8_t flood, uint8_t last) {
    for (;;) {
        const uint32_t first = mac.dstStreamAck();
        if (first >= count) return first;
        std::vector<QVEventStruct> records;
        for (uint32_t i = first; i < std::min(count, first + 1023); ++i) records.push_back(floodRecord(i, count, flood, last));
        records.push_back(QVEventEndSentinelEvent);
        const std::vector<std::shared_ptr<QVReadData>> batch = {readOf(payload(first, records))};
        mac.dgramDidReceiveMessagesType(batch, QVEventServiceEvents);
        if (mac.dstStreamAck() == first) return first;
    }
}

}  // namespace

// Floods arriving while the main thread is busy (it does not run here until the flood is in).
// Moves fold into the move before them, so nothing waits long; anything else waits, and past the
// service's bound stays unacknowledged until the main thread catches up and the peer sends it
// again. Nothing acknowledged is ever dropped: the last record, a release, always arrives.
TEST_F(EventServiceTest, AFloodIsNeverDroppedAfterItsAck) {
    struct Case {
        const char* name;
        uint32_t count;
        uint8_t flood, last;
        uint32_t ackWhileBusy;  // the ack before the main thread runs
    };
    const std::vector<Case> cases = {
        {"moves fold", 20001, QVEventPenDraggedType, QVEventStokeEnd, 20001},
        {"keys wait past the bound", 12001, QVEventKey, QVEventLeftMouseUpType,
         uint32_t(QVEventServiceMaxPendingEvents) + 1023},
    };
    makeMac();
    auto peer = QVService::clientServiceWithChannel<RawEventPeer>(client->channelForNumber(QVChannelEvent));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(connect());
        ASSERT_TRUE(flushMainQueue());
        macObserver->received.clear();
        EXPECT_EQ(feedFromAck(*mac, c.count, c.flood, c.last), c.ackWhileBusy);
        EXPECT_LE(mac->pendingIncomingCount(), QVEventServiceMaxPendingEvents);
        // The main thread hands out what waits; the peer sends the rest from the Mac's ack on.
        ASSERT_TRUE(runMainLoopUntil([&] {
            feedFromAck(*mac, c.count, c.flood, c.last);
            return mac->pendingIncomingCount() == 0 && mac->dstStreamAck() == c.count;
        }));
        ASSERT_TRUE(flushMainQueue());
        const auto& got = macObserver->received;
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back().header.type, c.last);
        EXPECT_EQ(got.back().header.sequenceIndex, c.count - 1);
        // In order, each once; only moves may be missing, and the last move before the release
        // carries the newest position.
        for (size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1].header.sequenceIndex, got[i].header.sequenceIndex);
        if (QVEventIsMove(c.flood)) {
            EXPECT_LT(got.size(), size_t(c.count));
            EXPECT_EQ(got[got.size() - 2].payload.point.x, float(c.count - 2));
        } else {
            EXPECT_EQ(got.size(), size_t(c.count));
        }
        ASSERT_TRUE(disconnect());
    }
}

namespace {

class Listener : public QVEventIncomingFlowObserving {
public:
    void eventServiceDidReceiveEvent(QVEventService&, const QVEventStruct* e) override { seen.push_back(*e); }
    std::vector<QVEventStruct> seen;
};

}  // namespace

// Twice refused, an unknown removal logged, an observer without the method skipped (those after
// it still hear the event), one that went away forgotten.
TEST(QVEventNotificationCenter, ObserverTable) {
    QVEventService sender;
    QVEventNotificationCenter center;
    auto a = std::make_shared<Listener>();
    auto mute = std::make_shared<QVEventServiceObserver>();
    auto c = std::make_shared<Listener>();
    center.addObserverForEventType(a, 1);
    center.addObserverForEventType(mute, 1);
    center.addObserverForEventType(c, 1);
    const int twice = logCount("already set to track event (1)");
    center.addObserverForEventType(a, 1);
    EXPECT_EQ(logCount("already set to track event (1)"), twice + 1);
    EXPECT_EQ(center.observersForEventType(1).size(), 3u);

    const int missing = logCount("doesn't respond to eventService:didReceiveEvent:");
    const QVEventStruct e = makeEvent(1);
    center.notifyObserversOfEventSelectorSender(&e, QVEventServiceSelector::didReceiveEvent, sender);
    EXPECT_EQ(a->seen.size(), 1u);
    EXPECT_EQ(c->seen.size(), 1u);
    EXPECT_EQ(logCount("doesn't respond to eventService:didReceiveEvent:"), missing + 1);
    const QVEventStruct other = makeEvent(2);
    center.notifyObserversOfEventSelectorSender(&other, QVEventServiceSelector::didReceiveEvent, sender);
    EXPECT_EQ(a->seen.size(), 1u);

    const int unknown = logCount("Coundn't find observer");
    center.removeObserverForEventType(c.get(), 2);
    EXPECT_EQ(logCount("Coundn't find observer"), unknown + 1);
    center.removeObserverForEventType(mute.get(), 1);
    a.reset();
    const auto left = center.observersForEventType(1);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], c);
    EXPECT_EQ(center.allObservers().size(), 1u);
}
