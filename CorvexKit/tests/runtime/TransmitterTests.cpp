#include "../buffers/LogCapture.h"
#include "TransportTestSupport.h"

#include <CorvexKit/QVDgramReceiver.h>
#include <CorvexKit/QVDgramTransmitter.h>
#include <CorvexKit/QVStreamReceiver.h>
#include <CorvexKit/QVStreamTransmitter.h>
#include <Platform/Base/Clock.h>

#include <gtest/gtest.h>

#include <time.h>

#include <barrier>
#include <condition_variable>
#include <mutex>
#include <random>

using namespace transport_test;

namespace {

// Holds the consumer inside its first packet until released, and records packet numbers.
struct GateDelegate : QVDgramTransmitterDelegate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    bool entered = false;
    std::vector<uint32_t> numbers;
    void transmitterWillSendPacketWithMessages(QVDgramTransmitter&, const std::shared_ptr<QVWriteData>& packet,
                                               const std::vector<std::shared_ptr<QVWriteData>>&) override {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        numbers.push_back(packet->packetInfo().sequenceNumber);
        cv.notify_all();
        cv.wait(lock, [this] { return open; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cv.notify_all();
    }
};

}  // namespace

TEST(QVTransmitter, RefusesWhatTheQueueMustNotTake) {
    auto [a, b] = udpPair();
    auto t = QVDgramTransmitter::transmitterWithSocketPacketLengthQueueCapacity(a, 1436, 5000);
    auto twice = payload(10, 1);
    ASSERT_TRUE(t->sendMessageChannelTypeID(twice, 5, 0, 0));
    struct Case { const char* name; std::shared_ptr<QVWriteData> message; uint8_t channel; bool accepted; };
    const Case cases[] = {
        {"segment channel", payload(10, 2), 1, false},
        {"sent twice", twice, 5, false},
        {"65,530 bytes with header", payload(65526, 3), 6, true},
        {"65,531 bytes with header", payload(65527, 4), 6, false},
        {"channel 15", payload(10, 5), 15, false},
    };
    for (const Case& c : cases) EXPECT_EQ(t->sendMessageChannelTypeID(c.message, c.channel, 0, 0), c.accepted) << c.name;
    // A refusal before any header was added leaves the message to its caller.
    EXPECT_TRUE(t->sendMessageChannelTypeID(cases[4].message, 5, 0, 0));
    EXPECT_EQ(cases[4].message->headerLength(), 4u);
    EXPECT_FALSE(t->sendMessageChannelTypeID(cases[3].message, 6, 0, 0));  // headed already: stays claimed
    t->stop();
    EXPECT_FALSE(t->sendMessageChannelTypeID(payload(10, 6), 5, 0, 0));
}

TEST(QVTransmitter, AFullQueueHoldsCapacityMinusOne) {
    auto [a, b] = udpPair();
    auto gate = std::make_shared<GateDelegate>();
    auto t = QVDgramTransmitter::transmitterWithSocketPacketLengthQueueCapacity(a, 1436, 5);
    t->setDelegate(gate);
    ASSERT_TRUE(t->sendMessageChannelTypeID(payload(1428, 0), 5, 0, 0));  // fills a packet: sent at once
    ASSERT_TRUE(eventually([&] { std::lock_guard<std::mutex> l(gate->mutex); return gate->entered; }));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(t->sendMessageChannelTypeID(payload(10, 1), 5, 0, 0)) << i;
    // A burst against the full queue: every message refused, its line logged a bounded number of times.
    auto clock = std::make_shared<Platform::VirtualClock>();
    Platform::Clock::setShared(clock);
    LogCapture log;
    for (int i = 0; i < 50; ++i) EXPECT_FALSE(t->sendMessageChannelTypeID(payload(10, 1), 5, 0, 0)) << i;
    EXPECT_EQ(log.count("send rign buffer full -> message dropped"), 5);
    Platform::Clock::setShared(nullptr);
    EXPECT_EQ(t->queueCount(), 4u);
    gate->release();
    EXPECT_TRUE(eventually([&] { return t->queueCount() == 0; }));
}

TEST(QVTransmitter, AProducerWaitingForRoomWakesWhenTheQueueIsTakenDown) {
    auto [a, b] = udpPair();
    auto gate = std::make_shared<GateDelegate>();
    auto t = QVDgramTransmitter::transmitterWithSocketPacketLengthQueueCapacity(a, 1436, 5000);
    t->setDelegate(gate);
    ASSERT_TRUE(t->sendMessageChannelTypeID(payload(1428, 0), 5, 0, 0));  // the consumer holds in this packet
    ASSERT_TRUE(eventually([&] { std::lock_guard<std::mutex> l(gate->mutex); return gate->entered; }));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(t->sendMessageChannelTypeID(payload(10, 1), 5, 0, 0));
    EXPECT_TRUE(t->waitUntilQueuedAtMost(4, std::chrono::nanoseconds(0)));
    EXPECT_FALSE(t->waitUntilQueuedAtMost(1, std::chrono::milliseconds(20))) << "nothing taken while held";
    // Two producers at different levels: each wakes once its own level is reached.
    std::atomic<int> woken{0};
    std::thread low([&] { woken += t->waitUntilQueuedAtMost(0, std::chrono::seconds(10)) ? 1 : 0; });
    std::thread high([&] { woken += t->waitUntilQueuedAtMost(3, std::chrono::seconds(10)) ? 1 : 0; });
    gate->release();
    low.join();
    high.join();
    EXPECT_EQ(woken.load(), 2);
    EXPECT_EQ(t->queueCount(), 0u);

    // A stop ends the wait of a producer whose queue will never drain.
    auto held = std::make_shared<GateDelegate>();
    auto stopped = QVDgramTransmitter::transmitterWithSocketPacketLengthQueueCapacity(a, 1436, 5000);
    stopped->setDelegate(held);
    ASSERT_TRUE(stopped->sendMessageChannelTypeID(payload(1428, 0), 5, 0, 0));
    ASSERT_TRUE(eventually([&] { std::lock_guard<std::mutex> l(held->mutex); return held->entered; }));
    ASSERT_TRUE(stopped->sendMessageChannelTypeID(payload(10, 1), 5, 0, 0));
    std::thread waiter([&] { EXPECT_FALSE(stopped->waitUntilQueuedAtMost(0, std::chrono::seconds(10))); });
    stopped->stop();
    waiter.join();
    held->release();
}

TEST(QVDgramTransmitter, DeliversEveryMessageIntactInNumberedPackets) {
    auto [a, b] = udpPair();
    auto gate = std::make_shared<GateDelegate>();
    gate->open = true;
    auto t = QVDgramTransmitter::transmitterWithSocketPacketLengthQueueCapacity(a, 1436, 5000);
    t->setDelegate(gate);
    const size_t sizes[] = {40, 1428, 3000, 16384, 1, 700, 65000, 200};
    for (size_t i = 0; i < std::size(sizes); ++i)
        ASSERT_TRUE(t->sendMessageChannelTypeID(payload(sizes[i], static_cast<uint8_t>(i)), 5, static_cast<uint8_t>(i), 0));

    QVDgramReceiver receiver(b, 1436, 100);
    std::vector<std::vector<uint8_t>> got;
    while (got.size() < std::size(sizes) && b->selectReadWithTimeoutError(5.0)) {
        uint64_t id = 0, count = 0;
        const std::shared_ptr<QVReadData>* messages = nullptr;
        ASSERT_TRUE(receiver.beginSessionReceivedPacketsPacketsCountReceivedMessagesMessagesCount(
            &id, nullptr, nullptr, &messages, &count));
        for (uint64_t i = 0; i < count; ++i) {
            EXPECT_EQ(messages[i]->messageInfo().type, got.size());
            got.emplace_back(messages[i]->bytes(), messages[i]->bytes() + messages[i]->length());
        }
        receiver.endReceiveSession(id);
    }
    ASSERT_EQ(got.size(), std::size(sizes));
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], pattern(sizes[i], static_cast<uint8_t>(i))) << i;
    std::lock_guard<std::mutex> lock(gate->mutex);
    for (size_t i = 0; i < gate->numbers.size(); ++i) EXPECT_EQ(gate->numbers[i], i + 1);
}

TEST(QVStreamTransmitter, WritesEveryAcceptedByteInOrder) {
    auto [server, client] = tcpPair();
    auto t = QVStreamTransmitter::transmitterWithSocketQueueCapacity(server, 5000);
    std::mt19937 random(7);
    std::vector<size_t> sizes;
    uint64_t total = 0;
    for (int i = 0; i < 600; ++i) {
        size_t size = i % 50 == 0 ? 65526 : 1 + random() % 3000;
        sizes.push_back(size);
        total += size + 4;
    }
    std::thread sender([&] {
        for (size_t i = 0; i < sizes.size(); ++i) {
            auto m = payload(sizes[i], static_cast<uint8_t>(i));
            // The queue may fill while the peer is slow: retry the same size with a fresh buffer.
            while (!t->sendMessageChannelTypeID(m, 6, static_cast<uint8_t>(i), 0)) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                m = payload(sizes[i], static_cast<uint8_t>(i));
            }
        }
    });
    QVStreamReceiver receiver(client);
    size_t next = 0;
    bool intact = true;
    while (next < sizes.size() && client->selectReadWithTimeoutError(5.0)) {
        uint64_t id = 0, count = 0;
        const std::shared_ptr<QVReadData>* messages = nullptr;
        if (!receiver.beginSessionReceivedMessagesMessagesCount(&id, &messages, &count)) break;
        for (uint64_t i = 0; i < count; ++i, ++next) {
            const QVReadData& m = *messages[i];
            intact = intact && m.messageInfo().type == static_cast<uint8_t>(next) &&
                     std::vector<uint8_t>(m.bytes(), m.bytes() + m.length()) ==
                         pattern(sizes[next], static_cast<uint8_t>(next));
        }
        receiver.endReceiveSession(id);
    }
    sender.join();
    EXPECT_EQ(next, sizes.size());
    EXPECT_TRUE(intact);
    EXPECT_EQ(client->totalBytesReceived(), total);
}

// Two threads sending the same buffer at once: exactly one is accepted and the header goes on
// once, so the stream keeps its framing.
TEST(QVTransmitter, OneOfTwoRacingSendsOfABufferWins) {
    auto [server, client] = tcpPair();
    auto t = QVStreamTransmitter::transmitterWithSocketQueueCapacity(server, 5000);
    constexpr int rounds = 200;
    for (int round = 0; round < rounds; ++round) {
        auto message = payload(10, static_cast<uint8_t>(round));
        std::barrier start(2);
        std::atomic<int> accepted{0};
        auto send = [&] {
            start.arrive_and_wait();
            if (t->sendMessageChannelTypeID(message, 6, static_cast<uint8_t>(round), 0)) accepted.fetch_add(1);
        };
        std::thread other(send);
        send();
        other.join();
        ASSERT_EQ(accepted.load(), 1) << round;
        ASSERT_EQ(message->headerLength(), 4u) << round;
    }
    std::vector<uint8_t> stream(rounds * 14);
    ASSERT_TRUE(client->selectReadWithTimeoutError(5.0));
    ASSERT_EQ(client->recvLengthFlagsUntilFullError(stream.data(), stream.size(), 0, true), int64_t(stream.size()));
    const auto messages = splitMessages(stream.data(), stream.size());
    ASSERT_EQ(messages.size(), size_t(rounds));
    for (int round = 0; round < rounds; ++round) {
        EXPECT_EQ(messages[round].channel, 6);
        EXPECT_EQ(messages[round].type, static_cast<uint8_t>(round));
        EXPECT_EQ(messages[round].payload, pattern(10, static_cast<uint8_t>(round)));
    }
}

// The coalescing wait runs on the transmitter's clock: on a frozen virtual clock a part-filled
// packet stays until the clock passes the wait; a full one leaves at once.
TEST(QVDgramTransmitter, PartFilledPacketLeavesWhenItsClockPassesTheWait) {
    struct Case { size_t messages; std::vector<size_t> atOnce; size_t afterWait; };
    const Case cases[] = {
        {10, {}, 1004},       // ten 100-byte messages share one packet
        {15, {1404}, 104},    // fourteen reach the threshold; the fifteenth waits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messages);
        auto [a, b] = udpPair();
        auto clock = std::make_shared<Platform::VirtualClock>();
        auto t = QVDgramTransmitter::transmitterWithSocketPacketLengthQueueCapacity(a, 1436, 5000);
        t->setClock(clock);
        for (size_t i = 0; i < c.messages; ++i) ASSERT_TRUE(t->sendMessageChannelTypeID(payload(96, 1), 5, 0, 0));
        ASSERT_TRUE(eventually([&] { return t->queueCount() == 0; }));
        for (size_t length : c.atOnce) EXPECT_EQ(receiveDatagram(*b).size(), length);
        EXPECT_TRUE(receiveDatagram(*b, 0.05).empty());
        clock->advance(std::chrono::microseconds(501));
        EXPECT_EQ(receiveDatagram(*b).size(), c.afterWait);
    }
}

TEST(QVStreamTransmitter, BatchLeavesInOneSendWhenItsClockPassesTheWait) {
    auto [server, client] = tcpPair();
    auto clock = std::make_shared<Platform::VirtualClock>();
    auto t = QVStreamTransmitter::transmitterWithSocketQueueCapacity(server, 5000);
    t->setClock(clock);
    const uint64_t sendsBefore = server->numberOfPacketsSent();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(t->sendMessageChannelTypeID(payload(96, 1), 6, 0, 0));
    ASSERT_TRUE(eventually([&] { return t->queueCount() == 0; }));
    EXPECT_FALSE(client->selectReadWithTimeoutError(0.05));
    // The consumer may read the clock for its wait only after a first advance: move on until the
    // batch leaves.
    ASSERT_TRUE(eventually([&clock, &sender = server] {
        clock->advance(std::chrono::microseconds(501));
        return sender->totalBytesSent() == 500;
    }));
    EXPECT_EQ(server->numberOfPacketsSent() - sendsBefore, 1u);
}

// The elapsed time lies between two independent readings of the monotonic clock.
TEST(QVTransmitter, NanosecondsSinceATickReading) {
    const auto monotonic = [] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return uint64_t(now.tv_sec) * 1'000'000'000u + uint64_t(now.tv_nsec);
    };
    constexpr uint64_t back = 500'000'000;
    struct Case { QVTimebaseInfo timebase; uint64_t scale; };
    for (const Case& c : {Case{{1, 1}, 1}, Case{{3, 1}, 3}, Case{{1, 0}, 1}}) {
        const uint64_t before = monotonic();
        const uint64_t elapsed = __nanosec_mach_time_diff(before - back, c.timebase);
        const uint64_t after = monotonic();
        EXPECT_GE(elapsed, back * c.scale);
        EXPECT_LE(elapsed, (after - before + back) * c.scale);
    }
    EXPECT_EQ(__nanosec_mach_time_diff(QVMonotonicTicks() + back, {1, 1}), 0u);
    EXPECT_EQ(__nanosec_mach_time_diff(QVMonotonicTicks() - 1'000'000'000u, {1, 2}) / 100'000'000u, 5u);
}
