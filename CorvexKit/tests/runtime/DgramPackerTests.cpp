#include "TransportTestSupport.h"

#include <CorvexKit/QVDgramPacker.h>

#include <gtest/gtest.h>

#include <deque>

using namespace transport_test;

namespace {

struct Queue {
    std::deque<std::shared_ptr<QVWriteData>> messages;
    QVDgramPacker::PopMessage pop() {
        return [this](uint64_t* left) {
            std::shared_ptr<QVWriteData> m;
            if (!messages.empty()) {
                m = messages.front();
                messages.pop_front();
            }
            *left = messages.size();
            return m;
        };
    }
};

std::vector<uint8_t> header(uint8_t channel, uint8_t type, uint16_t length) {
    return {channel, type, static_cast<uint8_t>(length & 0xff), static_cast<uint8_t>(length >> 8)};
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(QVDgramPacker, DerivedLengthsOfTheDatagramLane) {
    QVDgramPacker packer(1436);
    EXPECT_EQ(packer.maxPacketPayloadLength(), 1432u);
    EXPECT_EQ(packer.sendThresholdLength(), 1396u);
}

TEST(QVDgramPacker, CutsALongMessageIntoHeadAndNumberedSegments) {
    QVDgramPacker packer(1436);
    Queue q;
    q.messages.push_back(message(3000, 6, 2, 7, 42));
    std::vector<QVDgramPacket> ready;
    packer.pack(q.messages.size(), q.pop(), ready);
    ASSERT_EQ(ready.size(), 2u);
    ASSERT_TRUE(packer.hasPending());  // the last 140 bytes wait for company
    auto last = packer.flush();
    ASSERT_TRUE(last.has_value());
    EXPECT_FALSE(packer.hasPending());

    const auto body = pattern(2996, 7);
    std::atomic<int32_t> counter{0};
    const std::vector<uint8_t> expected[] = {
        concat({{1, 0, 0, 0}, header(6, 2, 2996), {body.begin(), body.begin() + 1428}}),
        concat({{2, 0, 0, 0}, header(1, 0, 1568), {body.begin() + 1428, body.begin() + 2856}}),
        concat({{3, 0, 0, 0}, header(1, 1, 140), {body.begin() + 2856, body.end()}}),
    };
    EXPECT_EQ(datagram(ready[0], counter), expected[0]);
    EXPECT_EQ(datagram(ready[1], counter), expected[1]);
    EXPECT_EQ(datagram(*last, counter), expected[2]);
    // Segments carry the message's ID for loss reports.
    EXPECT_EQ(ready[1].messages.at(0)->ID(), 42u);
    EXPECT_EQ(last->messages.at(0)->ID(), 42u);
}

TEST(QVDgramPacker, PacketsFillToTheThresholdOrWaitForFlush) {
    struct Case { size_t count; size_t readyPackets; size_t readyLength; size_t flushedLength; };
    const Case cases[] = {
        {10, 0, 0, 1000},   // one part-filled packet, sent after the wait
        {15, 1, 1400, 100}, // 14 messages reach 1,396 at once; the 15th waits
        {14, 1, 1400, 0},
    };
    for (const Case& c : cases) {
        QVDgramPacker packer(1436);
        Queue q;
        for (size_t i = 0; i < c.count; ++i) q.messages.push_back(message(100, 5, 0, static_cast<uint8_t>(i)));
        std::vector<QVDgramPacket> ready;
        packer.pack(q.messages.size(), q.pop(), ready);
        ASSERT_EQ(ready.size(), c.readyPackets) << c.count;
        if (c.readyPackets) {
            EXPECT_EQ(ready[0].packet->length(), c.readyLength);
        }
        auto flushed = packer.flush();
        EXPECT_EQ(flushed.has_value(), c.flushedLength != 0);
        if (flushed) {
            EXPECT_EQ(flushed->packet->length(), c.flushedLength);
            // The packet holds its messages back to back, in queue order.
            std::vector<uint8_t> joined;
            for (auto& m : flushed->messages) {
                auto b = bytesOf(*m);
                joined.insert(joined.end(), b.begin(), b.end());
            }
            EXPECT_EQ(bytesOf(*flushed->packet), joined);
        }
    }
}

TEST(QVDgramPacker, LastSegmentSharesItsPacketWithQueuedMessagesAndIndexRestarts) {
    QVDgramPacker packer(1436);
    Queue q;
    q.messages.push_back(message(3000, 6, 0, 1, 1));
    q.messages.push_back(message(100, 5, 3, 2, 2));
    q.messages.push_back(message(3000, 6, 0, 3, 3));
    std::vector<QVDgramPacket> ready;
    packer.pack(q.messages.size(), q.pop(), ready);
    // head1 | seg0 | seg1(144) + msg(100) + head2 piece | seg0 of message 3 ...
    ASSERT_GE(ready.size(), 4u);
    const auto& third = ready[2];
    ASSERT_EQ(third.messages.size(), 3u);
    EXPECT_EQ(third.messages[0]->messageInfo().channel, 1);
    EXPECT_EQ(third.messages[0]->messageInfo().type, 1);
    EXPECT_EQ(third.messages[1]->ID(), 2u);
    EXPECT_EQ(third.messages[2]->ID(), 3u);
    EXPECT_EQ(third.packet->length(), 1432u);
    const auto& fourth = ready[3];
    ASSERT_EQ(fourth.messages.size(), 1u);
    EXPECT_EQ(fourth.messages[0]->messageInfo().channel, 1);
    EXPECT_EQ(fourth.messages[0]->messageInfo().type, 0);  // a new message's first segment
}

TEST(QVDgramPacker, AMessageFillingAPacketAloneKeepsTheBytesAndOrderOfACopy) {
    for (const size_t total : {size_t(1396), size_t(1432)}) {
        QVDgramPacker packer(1436);
        Queue q;
        q.messages.push_back(message(total, 6, 2, 9, 5));
        std::vector<QVDgramPacket> ready;
        packer.pack(q.messages.size(), q.pop(), ready);
        ASSERT_EQ(ready.size(), 1u) << total;
        EXPECT_FALSE(packer.hasPending());
        std::atomic<int32_t> counter{0};
        const auto body = pattern(total - 4, 9);
        EXPECT_EQ(datagram(ready[0], counter), concat({{1, 0, 0, 0}, header(6, 2, uint16_t(total - 4)), body})) << total;
        ASSERT_EQ(ready[0].messages.size(), 1u);
        EXPECT_EQ(ready[0].messages[0]->ID(), 5u);
    }
    // Behind a part-filled packet the same message is cut into it, as before.
    QVDgramPacker packer(1436);
    Queue q;
    q.messages.push_back(message(100, 5, 0, 1));
    q.messages.push_back(message(1432, 6, 2, 9));
    std::vector<QVDgramPacket> ready;
    packer.pack(q.messages.size(), q.pop(), ready);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].messages.size(), 2u);
    EXPECT_EQ(ready[0].packet->length(), 1432u);
    ASSERT_TRUE(packer.hasPending());
    auto last = packer.flush();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->packet->length(), 4u + 100u);
}

// A root message with nothing queued behind it leaves at once as its own packet, with the bytes
// a copy would have had; with company queued, or behind a part-filled packet, it is packed.
TEST(QVDgramPacker, ARootMessageAloneIsItsOwnPacket) {
    {
        QVDgramPacker packer(1436);
        Queue q;
        auto root = message(40, QVChannelRoot, 7, 3, 11);
        q.messages.push_back(root);
        std::vector<QVDgramPacket> ready;
        packer.pack(q.messages.size(), q.pop(), ready);
        ASSERT_EQ(ready.size(), 1u);
        EXPECT_FALSE(packer.hasPending());
        EXPECT_EQ(ready[0].packet, root);
        ASSERT_EQ(ready[0].messages.size(), 1u);
        EXPECT_EQ(ready[0].messages[0]->ID(), 11u);
        std::atomic<int32_t> counter{0};
        EXPECT_EQ(datagram(ready[0], counter), concat({{1, 0, 0, 0}, header(QVChannelRoot, 7, 36), pattern(36, 3)}));
    }
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<QVWriteData>> messages;
        size_t packedRoot;  // index of the root message, packed with the others
    };
    const Case cases[] = {
        {"company behind it", {message(40, QVChannelRoot, 7, 3), message(40, 5, 0, 4)}, 0},
        {"behind a part-filled packet", {message(40, 5, 0, 4), message(40, QVChannelRoot, 7, 3)}, 1},
        {"a message of another channel alone", {message(40, 5, 0, 4)}, SIZE_MAX},
    };
    for (const Case& c : cases) {
        QVDgramPacker packer(1436);
        Queue q;
        for (const auto& m : c.messages) q.messages.push_back(m);
        std::vector<QVDgramPacket> ready;
        packer.pack(q.messages.size(), q.pop(), ready);
        EXPECT_TRUE(ready.empty()) << c.name;
        auto last = packer.flush();
        ASSERT_TRUE(last.has_value()) << c.name;
        EXPECT_EQ(last->messages.size(), c.messages.size()) << c.name;
        for (const auto& m : c.messages) EXPECT_NE(last->packet, m) << c.name;
        if (c.packedRoot != SIZE_MAX) EXPECT_EQ(last->messages[c.packedRoot], c.messages[c.packedRoot]) << c.name;
    }
}

// Sent packets hand their message lists back: the next packets carry only their own messages, and
// the sent messages are released.
TEST(QVDgramPacker, RecycledPacketsCarryOnlyTheirOwnMessages) {
    QVDgramPacker packer(1436);
    std::weak_ptr<QVWriteData> firstRoot;
    std::vector<QVDgramPacket> ready;
    for (uint32_t round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        Queue q;
        // A root message alone, then two small messages packed together and flushed.
        q.messages.push_back(message(40, QVChannelRoot, 7, 3, round));
        packer.pack(q.messages.size(), q.pop(), ready);
        q.messages.push_back(message(40, 5, 0, 4, 100 + round));
        q.messages.push_back(message(40, 5, 0, 4, 200 + round));
        packer.pack(q.messages.size(), q.pop(), ready);
        auto last = packer.flush();
        ASSERT_TRUE(last.has_value());
        ready.push_back(std::move(*last));
        ASSERT_EQ(ready.size(), 2u);
        ASSERT_EQ(ready[0].messages.size(), 1u);
        EXPECT_EQ(ready[0].messages[0]->ID(), round);
        ASSERT_EQ(ready[1].messages.size(), 2u);
        EXPECT_EQ(ready[1].messages[0]->ID(), 100 + round);
        EXPECT_EQ(ready[1].messages[1]->ID(), 200 + round);
        if (round == 1) firstRoot = ready[0].messages[0];
        packer.recycle(ready);
        EXPECT_TRUE(ready.empty());
        EXPECT_TRUE(firstRoot.expired());
    }
}
