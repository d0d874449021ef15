// Source and destination streams: numbering, acks, payload validation, overflow and gaps.
#include "EventTestSupport.h"

#include <Event/QVEventDestinationStream.h>
#include <Event/QVEventSourceStream.h>

#include <gtest/gtest.h>

using namespace event_test;

namespace {

// Every event the destination hands out, as its number.
std::vector<uint32_t> drain(QVEventDestinationStream& destination) {
    std::vector<uint32_t> numbers;
    while (const QVEventStruct* e = destination.consumeEvent()) numbers.push_back(e->header.sequenceIndex);
    return numbers;
}

std::vector<uint32_t> range(uint32_t first, uint32_t count) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < count; ++i) out.push_back(first + i);
    return out;
}

}  // namespace

TEST(QVEventStream, NewStreamHoldsTheSentinelOnly) {
    auto stream = QVEventSourceStream::eventStream();
    EXPECT_EQ(stream->capacity(), 1024u);
    EXPECT_EQ(stream->ack(), 0u);
    EXPECT_EQ(stream->eventAtIndex(0), nullptr);
    EXPECT_EQ(bytesOf(*stream->eventForSequenceIndex(0)), bytesOf(QVEventEndSentinelEvent));
    // Never-written slots are zeros.
    EXPECT_EQ(bytesOf(*stream->eventForSequenceIndex(5)), std::vector<uint8_t>(40, 0));
    EXPECT_EQ(bytesOf(stream->writeData()), payload(0, {QVEventEndSentinelEvent}));
    EXPECT_EQ(QVEventStream::initWithCapacity(0), nullptr);
    EXPECT_GE(logCount("capacity is <= 0"), 1);
    EXPECT_EQ(stream->debugDescription(), "eventStream(seq:0 #:0) : [  ]");
}

TEST(QVEventStream, SourceStampsRecordsAndDropsTheOldestAtCapacity) {
    auto source = QVEventSourceStream::eventStream();
    const int before = logCount("stream beyond capacity. dropping old events");
    for (uint32_t i = 0; i < 1023; ++i) {
        QVEventStruct e = makeEvent(2, float(i));
        source->addEvent(&e);
        EXPECT_EQ(e.header.sequenceIndex, i);
    }
    EXPECT_EQ(source->sequenceIndex(), 0u);
    EXPECT_EQ(source->length(), 1023);
    QVEventStruct last = makeEvent(2, 1023);
    source->addEvent(&last);
    EXPECT_EQ(source->sequenceIndex(), 1u);
    EXPECT_EQ(source->length(), 1023);
    EXPECT_EQ(logCount("stream beyond capacity. dropping old events"), before + 1);
    EXPECT_EQ(source->eventAtIndex(0)->payload.point.x, 1.0f);
    EXPECT_EQ(source->eventAtIndex(1023)->header.type, QVEventEndSentinel);
    EXPECT_EQ(source->eventAtIndex(1024), nullptr);
    EXPECT_GE(logCount("index out of bounds[0, 1023] is 1024"), 1);
}

TEST(QVEventStream, AcksMoveTheSourceForwardOnly) {
    auto source = QVEventSourceStream::eventStream();
    std::vector<QVEventStruct> events(5, makeEvent(1));
    source->writeDataAddingEventsCount(events.data(), 5);
    struct Case {
        uint32_t ack;
        bool result;
        uint32_t sequenceIndex;
        int32_t length;
        uint32_t acked;
    };
    const std::vector<Case> cases = {
        {0, true, 0, 5, 0},  // equal to sequenceIndex: nothing
        {2, true, 2, 3, 2},  // two delivered
        {1, true, 2, 3, 0},  // old
        {6, false, 2, 3, 0},  // beyond what was sent
        {5, true, 5, 0, 3},
    };
    for (const auto& c : cases) {
        QVEventStruct acked[8];
        uint32_t count = 8;
        EXPECT_EQ(source->updateWithAckEventsAckedEventsCount(c.ack, acked, &count), c.result) << c.ack;
        EXPECT_EQ(source->sequenceIndex(), c.sequenceIndex) << c.ack;
        EXPECT_EQ(source->length(), c.length) << c.ack;
        EXPECT_EQ(count, c.acked) << c.ack;
        for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(acked[i].header.type, 1);
    }
    EXPECT_GE(logCount("ack (6) is in the future? very weird... (maxAck:5)"), 1);

    source->lock();
    EXPECT_FALSE(source->updateWithAck(5));
    source->unlock();
    EXPECT_GE(logCount("tryLock failed"), 1);
    auto badAck = readOf({1, 2});
    EXPECT_FALSE(source->updateWithAckReadData(*badAck));
}

// Each case: payloads given in turn to a fresh destination (capacity 1024), what it hands out, its
// ack afterwards and the log line expected.
TEST(QVEventStream, DestinationCases) {
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> payloads;
        std::vector<bool> results;
        std::vector<uint32_t> handedOut;
        uint32_t ack;
        const char* log;
    };
    std::vector<uint8_t> noSentinel = eventsPayload(0, 2);
    noSentinel.resize(noSentinel.size() - 40);
    const std::vector<Case> cases = {
        {"one payload", {eventsPayload(0, 3)}, {true}, range(0, 3), 3, nullptr},
        {"repeated payload delivers once", {eventsPayload(0, 3), eventsPayload(0, 3)}, {true, true}, range(0, 3), 3,
         nullptr},
        {"overlapping payloads", {eventsPayload(0, 3), eventsPayload(1, 4)}, {true, true}, range(0, 5), 5, nullptr},
        {"late, older payload", {eventsPayload(0, 5), eventsPayload(0, 2)}, {true, true}, range(0, 5), 5, nullptr},
        {"four bytes", {{0, 0, 0, 0}}, {false}, {}, 0, "eventsCount == 0"},
        {"under four bytes", {{0, 0}}, {false}, {}, 0, "Malformed read data, payloadLen:2 extra:2"},
        {"4 + 41 bytes", {std::vector<uint8_t>(45, 0)}, {false}, {}, 0,
         "Malformed read data, payloadLen:41 extra:1 (QVEventStruct size:40)"},
        {"no sentinel is only logged", {noSentinel}, {true}, range(0, 1), 1,
         "incoming last event doesnt contain end sentinel"},
        {"a gap restarts at the payload's first record", {eventsPayload(0, 2), eventsPayload(10, 3)}, {true, true},
         {0, 1, 10, 11, 12}, 13, "Dropping events"},
        {"end at 2^32 - 1 is accepted", {eventsPayload(0xFFFFFFFEu, 1)}, {true}, {0xFFFFFFFEu}, 0xFFFFFFFFu,
         "Dropping events"},
        {"end at 2^32 is refused", {eventsPayload(0xFFFFFFFEu, 2)}, {false}, {}, 0,
         "ends past the last sequence number"},
        {"of 2,000 new events the first 1,023 are taken and acknowledged", {eventsPayload(0, 2000)}, {true},
         range(0, 1023), 1023, "Taking 1023 of 2000 new events"},
        {"the rest comes with the next payload", {eventsPayload(0, 2000), eventsPayload(0, 2000)}, {true, true},
         range(0, 2000), 2000, "Taking 1023 of 2000 new events"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto destination = QVEventDestinationStream::eventStream();
        const int before = c.log ? logCount(c.log) : 0;
        std::vector<uint32_t> handedOut;
        for (size_t i = 0; i < c.payloads.size(); ++i) {
            auto read = readOf(c.payloads[i]);
            EXPECT_EQ(destination->syncWithReadData(*read), c.results[i]) << "payload " << i;
            const auto numbers = drain(*destination);
            handedOut.insert(handedOut.end(), numbers.begin(), numbers.end());
        }
        EXPECT_EQ(handedOut, c.handedOut);
        EXPECT_EQ(destination->ack(), c.ack);
        EXPECT_EQ(destination->length(), 0);
        EXPECT_EQ(destination->consumeEvent(), nullptr);
        if (c.log) {
            EXPECT_GT(logCount(c.log), before);
        }
    }
}

// Events held but not yet handed out are never given up: a full ring takes nothing more (its ack
// stays), and a payload after a gap waits until the ring is empty.
TEST(QVEventStream, HeldEventsAreNeverGivenUp) {
    auto destination = QVEventDestinationStream::eventStream();
    auto full = readOf(eventsPayload(0, 1023));
    ASSERT_TRUE(destination->syncWithReadData(*full));
    auto more = readOf(eventsPayload(0, 1100));
    ASSERT_TRUE(destination->syncWithReadData(*more));
    EXPECT_EQ(destination->ack(), 1023u);
    EXPECT_EQ(destination->eventAtIndex(0)->header.sequenceIndex, 0u);

    EXPECT_EQ(drain(*destination).size(), 1023u);
    auto gapped = readOf(eventsPayload(2000, 5));
    const int held = logCount("Holding events");
    auto stillHeld = readOf(eventsPayload(1023, 2));
    ASSERT_TRUE(destination->syncWithReadData(*stillHeld));
    ASSERT_TRUE(destination->syncWithReadData(*gapped));
    EXPECT_EQ(logCount("Holding events"), held + 1);
    EXPECT_EQ(destination->ack(), 1025u);
    EXPECT_EQ(drain(*destination), range(1023, 2));
    auto again = readOf(eventsPayload(2000, 5));
    ASSERT_TRUE(destination->syncWithReadData(*again));
    EXPECT_EQ(drain(*destination), range(2000, 5));
}

// The records handed out are the sent bytes; after all are consumed the ack is the sentinel's number.
TEST(QVEventStream, SourceToDestinationRoundTrip) {
    auto source = QVEventSourceStream::eventStream();
    auto destination = QVEventDestinationStream::eventStream();
    std::vector<QVEventStruct> sent;
    for (int i = 0; i < 7; ++i) {
        QVEventStruct e = makeEvent(uint8_t(1 + i), float(i) / 8, -float(i) / 8);
        e.info.pen.pressure = 0.5f;
        source->addEvent(&e);
        sent.push_back(e);
    }
    EXPECT_TRUE(destination->syncWithSourceStream(*source));
    for (const auto& want : sent) {
        const QVEventStruct* got = destination->consumeEvent();
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(bytesOf(*got), bytesOf(want));
    }
    EXPECT_EQ(destination->consumeEvent(), nullptr);
    EXPECT_EQ(destination->ack(), 7u);
    EXPECT_TRUE(source->ackWithDestinationStream(*destination));
    EXPECT_EQ(source->length(), 0);
    EXPECT_EQ(source->sequenceIndex(), 7u);
    EXPECT_EQ(bytesOf(source->writeData()), payload(7, {QVEventEndSentinelEvent}));
}

TEST(QVEventStream, EqualityAndDebugDescription) {
    auto a = QVEventSourceStream::eventStream();
    auto b = QVEventDestinationStream::eventStream();
    QVEventStruct plus = makeEvent(QVEventTestCharType);
    plus.payload.character = '+';
    QVEventStruct other = makeEvent(2);
    a->addEvent(&plus);
    a->addEvent(&other);
    EXPECT_FALSE(a->isEqual(*b));
    EXPECT_TRUE(b->syncWithSourceStream(*a));
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->debugDescription(), "eventStream(seq:0 #:2) : [ (+)(?)(end) ]");
    EXPECT_NE(a->description().find("<QVEventSourceStream:0x"), std::string::npos);
    EXPECT_NE(a->description().find(" seq:0 #:2>"), std::string::npos);
}
