#include "../buffers/LogCapture.h"
#include "TransportTestSupport.h"

#include <CorvexKit/QVDgramReceiver.h>
#include <CorvexKit/QVDgramTransmitter.h>
#include <CorvexKit/QVMessageInfo.h>
#include <CorvexKit/QVRootMessages.h>
#include <CorvexKit/QVSocketRunTime.h>
#include <CorvexKit/QVStreamReceiver.h>
#include <CorvexKit/QVStreamTransmitter.h>
#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <time.h>

#include <barrier>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <thread>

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

// A transmitter on one end of a loopback pair, the raw other end as its peer.
struct TransmitterLane {
    bool datagram;
    std::shared_ptr<QVSocket> socket, peer;
    std::shared_ptr<QVTransmitter> transmitter;
    std::vector<uint8_t> streamBytes;

    explicit TransmitterLane(bool isDatagram) : datagram(isDatagram) {
        std::tie(socket, peer) = datagram ? udpPair() : tcpPair();
        if (datagram)
            transmitter = QVDgramTransmitter::transmitterWithSocketPacketLengthQueueCapacity(socket, 1436, 5000);
        else
            transmitter = QVStreamTransmitter::transmitterWithSocketQueueCapacity(socket, 5000);
    }
    const char* name() const { return datagram ? "datagram" : "stream"; }
    // The messages the peer has received by the time count arrived (or 5 s passed), in order.
    std::vector<RawMessage> receive(size_t count) {
        std::vector<RawMessage> got;
        while (got.size() < count) {
            if (datagram) {
                auto packet = receiveDatagram(*peer);
                if (packet.size() < size_t(QVPacketHeaderLength)) break;
                const size_t header = size_t(QVPacketHeaderLength);
                for (auto& m : splitMessages(packet.data() + header, packet.size() - header))
                    got.push_back(std::move(m));
            } else {
                if (!peer->selectReadWithTimeoutError(5.0)) break;
                uint8_t buffer[65536];
                const int64_t n = peer->recvLengthFlagsError(buffer, sizeof buffer, 0);
                if (n <= 0) break;
                streamBytes.insert(streamBytes.end(), buffer, buffer + n);
                got = splitMessages(streamBytes.data(), streamBytes.size());
            }
        }
        return got;
    }
};

// Records where the send passes ran and, on a failure, stops the transmitter, joins its consumer
// and drops the last owner's reference from inside the callback, as a closing run time does.
struct PassDelegate : QVDgramTransmitterDelegate, QVStreamTransmitterDelegate {
    std::mutex mutex;
    std::vector<uint32_t> numbers;
    std::vector<std::vector<uint8_t>> messages;  // whole messages, header included, in packet order
    std::vector<std::thread::id> failureThreads;
    std::shared_ptr<QVTransmitter>* owner = nullptr;
    bool joined = false;

    void transmitterWillSendPacketWithMessages(QVDgramTransmitter&, const std::shared_ptr<QVWriteData>& packet,
                                               const std::vector<std::shared_ptr<QVWriteData>>& sent) override {
        std::lock_guard<std::mutex> lock(mutex);
        numbers.push_back(packet->packetInfo().sequenceNumber);
        for (const auto& m : sent) {
            // A message sent as its own packet carries the packet number in front by now.
            auto bytes = bytesOf(*m);
            if (m == packet) bytes.erase(bytes.begin(), bytes.begin() + QVPacketHeaderLength);
            messages.push_back(std::move(bytes));
        }
    }
    void transmitterFailedToSendPacketWithMessagesError(QVDgramTransmitter& t, const std::shared_ptr<QVWriteData>&,
                                                        const std::vector<std::shared_ptr<QVWriteData>>&,
                                                        const QVError&) override {
        failed(t);
    }
    void transmitterDidFailWithError(QVStreamTransmitter& t, const QVError&) override { failed(t); }
    void failed(QVTransmitter& t) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            failureThreads.push_back(std::this_thread::get_id());
        }
        t.stop();
        joined = t.joinConsumer();
        if (owner) owner->reset();
    }
    size_t messageCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages.size();
    }
};

void setPassDelegate(QVTransmitter& t, const std::shared_ptr<PassDelegate>& delegate) {
    if (auto* d = dynamic_cast<QVDgramTransmitter*>(&t)) d->setDelegate(delegate);
    else static_cast<QVStreamTransmitter&>(t).setDelegate(delegate);
}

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

// A root-channel message put into an idle transmitter is written by the sending thread before
// the call returns; the consumer sleeps through it. Other channels are the consumer's.
TEST(QVTransmitter, ARootMessageOnAnIdleLaneIsWrittenByTheSendingThread) {
    for (bool datagram : {true, false}) {
        TransmitterLane lane(datagram);
        SCOPED_TRACE(lane.name());
        QVTransmitter& t = *lane.transmitter;
        for (uint8_t i = 0; i < 3; ++i) {
            const uint64_t before = lane.socket->totalBytesSent();
            ASSERT_TRUE(t.sendMessageChannelTypeID(payload(20, i), QVChannelRoot, QVRootMessagePulse, 0));
            EXPECT_EQ(lane.socket->totalBytesSent() - before, (datagram ? 28u : 24u)) << "written before returning";
            auto got = lane.receive(lane.streamBytes.size() / 24 + 1);
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got.back().payload, pattern(20, i));
        }
        EXPECT_EQ(t.inlinePassCount(), 3u);
        EXPECT_EQ(t.consumerPassCount(), 0u) << "the consumer was woken";
        ASSERT_TRUE(t.sendMessageChannelTypeID(payload(20, 9), 5, 0, 0));
        auto got = lane.receive(datagram ? 1 : 4);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back().payload, pattern(20, 9));
        EXPECT_EQ(t.consumerPassCount(), 1u);
        EXPECT_EQ(t.inlinePassCount(), 3u);
    }
}

// Messages the consumer holds in a pass (waiting for company on a frozen clock) leave before a
// root-channel message sent after them, in the same packet or batch.
TEST(QVTransmitter, ARootMessageNeverOvertakesMessagesQueuedBeforeIt) {
    for (bool datagram : {true, false}) {
        TransmitterLane lane(datagram);
        SCOPED_TRACE(lane.name());
        QVTransmitter& t = *lane.transmitter;
        t.setClock(std::make_shared<Platform::VirtualClock>());
        for (uint8_t i = 0; i < 3; ++i) ASSERT_TRUE(t.sendMessageChannelTypeID(payload(40, i), 5, i, 0));
        ASSERT_TRUE(eventually([&] { return t.queueCount() == 0; }));
        ASSERT_TRUE(t.sendMessageChannelTypeID(payload(20, 3), QVChannelRoot, 3, 0));
        const auto got = lane.receive(4);
        ASSERT_EQ(got.size(), 4u);
        for (uint8_t i = 0; i < 4; ++i) {
            EXPECT_EQ(got[i].channel, i < 3 ? 5 : QVChannelRoot) << int(i);
            EXPECT_EQ(got[i].type, i) << int(i);
        }
        EXPECT_EQ(t.inlinePassCount(), 0u);
    }
}

// Producers racing root-channel and other messages: passes on their threads and on the consumer
// never overlap (packets are recorded in number order), and each producer's messages leave in
// the order it sent them, every one exactly once.
TEST(QVTransmitter, ConcurrentProducersKeepTheirOrderAcrossInlineAndConsumerPasses) {
    constexpr int producers = 4;
    constexpr int perProducer = 300;
    for (bool datagram : {true, false}) {
        TransmitterLane lane(datagram);
        SCOPED_TRACE(lane.name());
        auto delegate = std::make_shared<PassDelegate>();
        setPassDelegate(*lane.transmitter, delegate);
        std::barrier start(producers);
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&, p] {
                start.arrive_and_wait();
                for (int i = 0; i < perProducer; ++i) {
                    const uint8_t bytes[3] = {uint8_t(p), uint8_t(i), uint8_t(i >> 8)};
                    auto m = QVWriteData::writeDataWithBytesLength(bytes, 3);
                    ASSERT_TRUE(lane.transmitter->sendMessageChannelTypeID(m, i % 3 == 0 ? QVChannelRoot : 5, 0, 0));
                    if (i % 50 == 0) std::this_thread::yield();
                }
            });
        for (auto& thread : threads) thread.join();
        std::vector<std::vector<uint8_t>> payloads;
        if (datagram) {
            ASSERT_TRUE(eventually([&] { return delegate->messageCount() == producers * perProducer; }));
            std::lock_guard<std::mutex> lock(delegate->mutex);
            for (size_t k = 0; k < delegate->numbers.size(); ++k) ASSERT_EQ(delegate->numbers[k], k + 1);
            for (auto& m : delegate->messages) payloads.emplace_back(m.begin() + QVMessageHeaderLength, m.end());
        } else {
            for (auto& m : lane.receive(producers * perProducer)) payloads.push_back(m.payload);
        }
        ASSERT_EQ(payloads.size(), size_t(producers * perProducer));
        int next[producers] = {};
        for (const auto& bytes : payloads) {
            ASSERT_EQ(bytes.size(), 3u);
            ASSERT_LT(bytes[0], producers);
            EXPECT_EQ(bytes[1] | (bytes[2] << 8), next[bytes[0]]) << "producer " << int(bytes[0]);
            next[bytes[0]] = (bytes[1] | (bytes[2] << 8)) + 1;
        }
        for (int p = 0; p < producers; ++p) EXPECT_EQ(next[p], perProducer) << p;
    }
}

// A send that fails inside an inline pass is reported on the sending thread; the callback may
// stop the transmitter, ask to join its consumer (refused at once: its own pass still writes) and
// drop the last reference to it without a hang, and the transmitter then ends on that thread
// once the pass is over.
TEST(QVTransmitter, AFailingSocketDuringAnInlinePassReportsOnTheSendingThread) {
    for (bool datagram : {true, false}) {
        TransmitterLane lane(datagram);
        SCOPED_TRACE(lane.name());
        auto delegate = std::make_shared<PassDelegate>();
        setPassDelegate(*lane.transmitter, delegate);
        ASSERT_EQ(::shutdown(lane.socket->descriptor(), SHUT_WR), 0);
        std::weak_ptr<QVTransmitter> weak = lane.transmitter;
        QVTransmitter* raw = lane.transmitter.get();
        delegate->owner = &lane.transmitter;
        EXPECT_TRUE(raw->sendMessageChannelTypeID(payload(20, 1), QVChannelRoot, QVRootMessagePulse, 0));
        std::lock_guard<std::mutex> lock(delegate->mutex);
        ASSERT_EQ(delegate->failureThreads.size(), 1u);
        EXPECT_EQ(delegate->failureThreads[0], std::this_thread::get_id());
        EXPECT_FALSE(delegate->joined);
        EXPECT_TRUE(weak.expired());
    }
}

// Joining the stopped consumer waits for a pass that another thread runs, so that nothing writes
// to the socket once it returns true (the run time then closes the descriptor).
TEST(QVTransmitter, JoiningTheConsumerWaitsForAnInlinePassOnAnotherThread) {
    auto [a, b] = udpPair();
    auto gate = std::make_shared<GateDelegate>();
    auto t = QVDgramTransmitter::transmitterWithSocketPacketLengthQueueCapacity(a, 1436, 5000);
    t->setDelegate(gate);
    std::thread producer(
        [&] { EXPECT_TRUE(t->sendMessageChannelTypeID(payload(20, 1), QVChannelRoot, QVRootMessagePulse, 0)); });
    ASSERT_TRUE(eventually([&] { std::lock_guard<std::mutex> l(gate->mutex); return gate->entered; }));
    t->stop();
    auto joined = std::async(std::launch::async, [&] { return t->joinConsumer(); });
    EXPECT_EQ(joined.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "returned while a pass still writes";
    gate->release();
    EXPECT_TRUE(joined.get());
    producer.join();
    EXPECT_EQ(t->inlinePassCount(), 1u);
    EXPECT_EQ(receiveDatagram(*b).size(), 28u);
}

namespace {

struct ClosingDelegate : QVSocketRunTimeDelegate {
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    void socketRunTimeSendFailedWithError(QVSocketRunTime& runTime, const QVError&) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            threads.push_back(std::this_thread::get_id());
        }
        runTime.close();
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return threads.size();
    }
};

}  // namespace

// A pulse (pulse thread) or pulse back (receive thread) whose send fails is reported on that
// thread, which closes the run time from the callback; the lane's threads all end.
TEST(QVSocketRunTime, AFailedPulseClosesTheRunTimeFromThePulseOrReceiveThread) {
    std::promise<std::thread::id> pulseThread;
    QVSocketRunTime::pulseThread().runLoop().post([&] { pulseThread.set_value(std::this_thread::get_id()); });
    const std::thread::id pulseId = pulseThread.get_future().get();
    struct Case { bool datagram; int64_t role; };
    for (const Case& c : {Case{true, QVPeerRoleServer}, Case{false, QVPeerRoleServer}, Case{true, QVPeerRoleClient},
                          Case{false, QVPeerRoleClient}}) {
        SCOPED_TRACE(std::string(c.datagram ? "datagram " : "stream ") +
                     (c.role == QVPeerRoleServer ? "server" : "client"));
        auto [socket, peer] = c.datagram ? udpPair() : tcpPair();
        auto runTime = QVSocketRunTime::runTimeForSocketRole(socket, c.role);
        auto delegate = std::make_shared<ClosingDelegate>();
        runTime->setDelegate(delegate);
        ASSERT_EQ(::shutdown(socket->descriptor(), SHUT_WR), 0);
        runTime->startWithPulse(c.role == QVPeerRoleServer);
        if (c.role == QVPeerRoleClient) {
            const auto pulse = msg(0, QVRootMessagePulse, msg(0, 1, cat({f64(1.5), f64(0.01), f64(2e6), f64(0.02)})));
            const auto wire = c.datagram ? cat({le32(1), pulse}) : pulse;
            peer->sendLengthError(wire.data(), wire.size());
        }
        ASSERT_TRUE(eventually([&] { return delegate->count() > 0 && runTime->isClosed(); }));
        {
            std::lock_guard<std::mutex> lock(delegate->mutex);
            for (auto id : delegate->threads) {
                if (c.role == QVPeerRoleServer) EXPECT_EQ(id, pulseId);
                else EXPECT_NE(id, pulseId);
                EXPECT_NE(id, std::this_thread::get_id());
            }
        }
        std::weak_ptr<QVSocketRunTime> object = runTime->weak_from_this();
        runTime.reset();
        EXPECT_TRUE(eventually([&] { return object.expired(); })) << "a thread of the lane still runs";
    }
}

// A root-channel message that a full stream does not take at once is left to the consumer, which
// writes it (or its rest) once the peer reads: the sending thread never blocks, and no byte is
// lost or written twice.
TEST(QVStreamTransmitter, WhatAFullStreamDoesNotTakeFromAnInlinePassTheConsumerFinishes) {
    auto [server, client] = tcpPair();
    server->setSocketSendBufferSize(16384);
    client->setSocketReceiveBufferSize(16384);
    auto t = QVStreamTransmitter::transmitterWithSocketQueueCapacity(server, 5000);
    const std::vector<uint8_t> filler(65536, 0xab);
    uint64_t filled = 0;
    while (true) {
        const ssize_t n = ::send(server->descriptor(), filler.data(), filler.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) break;
        filled += uint64_t(n);
    }
    ASSERT_GT(filled, 0u);
    ASSERT_TRUE(t->sendMessageChannelTypeID(payload(3000, 7), QVChannelRoot, QVRootMessagePulse, 0));
    EXPECT_EQ(t->inlinePassCount(), 1u);
    std::vector<uint8_t> bytes(filled + 3004);
    ASSERT_TRUE(client->selectReadWithTimeoutError(5.0));
    ASSERT_EQ(client->recvLengthFlagsUntilFullError(bytes.data(), bytes.size(), 0, true), int64_t(bytes.size()));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + int64_t(filled), bytes.end()),
              msg(0, QVRootMessagePulse, pattern(3000, 7)));
    EXPECT_EQ(t->consumerPassCount(), 1u);
    EXPECT_EQ(t->queueCount(), 0u);
}
