#include "../buffers/LogCapture.h"
#include "TransportTestSupport.h"

#include <CorvexKit/QVDgramReceiver.h>
#include <CorvexKit/QVDgramTransmitter.h>
#include <CorvexKit/QVStreamReceiver.h>
#include <CorvexKit/QVStreamTransmitter.h>
#include <Platform/Base/Clock.h>

#include <gtest/gtest.h>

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
