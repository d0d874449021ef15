#include "../buffers/LogCapture.h"
#include "TransportTestSupport.h"

#include <CorvexKit/QVDgramReceiver.h>
#include <Platform/Base/Clock.h>

#include <gtest/gtest.h>


using namespace transport_test;

namespace {

// A datagram numbered `number` holding the given wrapped messages back to back.
std::vector<uint8_t> packetWith(uint32_t number, const std::vector<std::shared_ptr<QVWriteData>>& messages) {
    std::vector<uint8_t> out = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                                static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
    for (const auto& m : messages) {
        auto b = bytesOf(*m);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

std::vector<uint8_t> packetOf(uint32_t number, uint8_t seed = 0) {
    return packetWith(number, {message(20, 5, 0, seed)});
}

struct Session {
    uint64_t id = 0;
    std::vector<uint32_t> packets;
    std::vector<std::shared_ptr<QVReadData>> messages;
};

Session run(QVDgramReceiver& receiver, const std::vector<std::vector<uint8_t>>& datagrams) {
    std::vector<std::span<const uint8_t>> spans(datagrams.begin(), datagrams.end());
    Session s;
    const std::shared_ptr<QVReadData>* packets = nullptr;
    const std::shared_ptr<QVReadData>* messages = nullptr;
    uint64_t packetsCount = 0, messagesCount = 0;
    EXPECT_TRUE(receiver.beginSessionWithDatagrams(spans, &s.id, &packets, &packetsCount, &messages, &messagesCount));
    for (uint64_t i = 0; i < packetsCount; ++i) s.packets.push_back(packets[i]->packetInfo().sequenceNumber);
    s.messages.assign(messages, messages + messagesCount);
    return s;
}

std::vector<uint8_t> payloadOf(const QVReadData& m) { return std::vector<uint8_t>(m.bytes(), m.bytes() + m.length()); }

// Packets the datagram transmitter's packer makes of these messages, numbered from first.
std::vector<std::vector<uint8_t>> packed(std::vector<std::shared_ptr<QVWriteData>> messages, int32_t first = 1) {
    QVDgramPacker packer(1436);
    auto ready = packAll(packer, messages);
    std::atomic<int32_t> counter{first - 1};
    std::vector<std::vector<uint8_t>> out;
    for (auto& p : ready) out.push_back(datagram(p, counter));
    return out;
}

}  // namespace

TEST(QVDgramReceiver, OrdersPacketsAndDropsDuplicatesAndLateOnes) {
    struct Case { std::vector<uint32_t> arrival; std::vector<uint32_t> valid; uint64_t duplicates; uint64_t late; };
    const Case cases[] = {
        {{5, 6, 7}, {5, 6, 7}, 0, 0},
        {{7, 5, 6}, {5, 6, 7}, 0, 0},
        {{5, 5}, {5}, 1, 0},
        {{7, 3}, {7}, 0, 1},
        {{4}, {}, 1, 0},               // the base itself was taken already
        {{9, 6, 6, 8}, {6, 8, 9}, 1, 0},
    };
    for (const Case& c : cases) {
        QVDgramReceiver receiver(nullptr, 1436, 100);
        auto first = run(receiver, {packetOf(4)});  // base 4
        receiver.endReceiveSession(first.id);
        std::vector<std::vector<uint8_t>> datagrams;
        for (uint32_t n : c.arrival) datagrams.push_back(packetOf(n, static_cast<uint8_t>(n)));
        auto s = run(receiver, datagrams);
        EXPECT_EQ(s.packets, c.valid);
        EXPECT_EQ(s.messages.size(), c.valid.size());
        for (size_t i = 0; i < s.messages.size() && i < c.valid.size(); ++i)
            EXPECT_EQ(payloadOf(*s.messages[i]), pattern(16, static_cast<uint8_t>(c.valid[i])));
        EXPECT_EQ(receiver.duplicatePacketsCount(), c.duplicates);
        EXPECT_EQ(receiver.outOfSessionPacketsCount(), c.late);
        EXPECT_EQ(receiver.recvSeqNumber(), c.valid.empty() ? 4u : c.valid.back());
        receiver.endReceiveSession(s.id);
    }
}

TEST(QVDgramReceiver, RejoinsACutMessageWithinAndAcrossSessions) {
    auto datagrams = packed({message(3000, 6, 9, 11, 77)}, 10);
    ASSERT_EQ(datagrams.size(), 3u);
    const auto expected = pattern(2996, 11);

    QVDgramReceiver whole(nullptr, 1436, 100);
    auto s = run(whole, datagrams);
    ASSERT_EQ(s.messages.size(), 1u);
    const QVReadData& m = *s.messages[0];
    EXPECT_EQ(m.messageInfo().channel, 6);
    EXPECT_EQ(m.messageInfo().type, 9);
    EXPECT_EQ(m.packetInfo().sequenceNumber, 10u);
    EXPECT_TRUE(m.reassebled());
    EXPECT_EQ(payloadOf(m), expected);
    whole.endReceiveSession(s.id);

    QVDgramReceiver split(nullptr, 1436, 100);
    auto a = run(split, {datagrams[0], datagrams[1]});
    EXPECT_TRUE(a.messages.empty());
    split.endReceiveSession(a.id);
    auto b = run(split, {datagrams[2]});
    ASSERT_EQ(b.messages.size(), 1u);
    EXPECT_EQ(payloadOf(*b.messages[0]), expected);
    EXPECT_EQ(b.messages[0]->packetInfo().sequenceNumber, 10u);
    // The delivered views die with the session.
    auto kept = b.messages[0];
    split.endReceiveSession(b.id);
    EXPECT_EQ(kept->length(), 0u);
}

TEST(QVDgramReceiver, IncompleteCutMessagesAreNotDelivered) {
    auto cut = packed({message(3000, 6, 0, 1, 5)}, 10);
    auto tail = packetOf(13, 3);
    struct Case { std::vector<std::vector<uint8_t>> datagrams; size_t messages; };
    const Case cases[] = {
        {{cut[0], cut[2], tail}, 1},  // packet 11 lost: only the trailing message arrives
        {{cut[1], cut[2], tail}, 1},  // segments without their head
        {{cut[0], cut[1], tail}, 1},  // a message on another channel closes the rejoin
    };
    for (const Case& c : cases) {
        QVDgramReceiver receiver(nullptr, 1436, 100);
        auto s = run(receiver, c.datagrams);
        ASSERT_EQ(s.messages.size(), c.messages);
        EXPECT_EQ(payloadOf(*s.messages[0]), pattern(16, 3));
        EXPECT_EQ(receiver.pendingSegmentsCount(), 0u);
        receiver.endReceiveSession(s.id);
    }
}

TEST(QVDgramReceiver, MalformedDatagramsAreDroppedAndTheSessionGoesOn) {
    auto ok = packetOf(2, 9);
    std::vector<uint8_t> tooLong(1437, 0);
    tooLong[0] = 3;
    struct Case { const char* name; std::vector<uint8_t> datagram; };
    const Case cases[] = {
        {"empty", {}},
        {"packet header only", {1, 0, 0, 0}},
        {"eight bytes", {1, 0, 0, 0, 5, 0, 0, 0}},
        {"longer than a packet", tooLong},
        {"declared length beyond the datagram", {1, 0, 0, 0, 5, 0, 0xff, 0xff, 1, 2, 3}},
        {"segment without head, huge index", {1, 0, 0, 0, 1, 0xff, 3, 0, 1, 2, 3}},
        {"channel out of range", {1, 0, 0, 0, 200, 1, 2, 0, 9, 9}},
        {"trailing fragment", {1, 0, 0, 0, 5, 0, 1, 0, 7, 0xaa, 0xbb}},
        {"packet number zero", {0, 0, 0, 0, 5, 0, 1, 0, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVDgramReceiver receiver(nullptr, 1436, 100);
        auto s = run(receiver, {c.datagram, ok});
        // Whatever the bad datagram yields, the valid packet behind it is delivered intact.
        ASSERT_FALSE(s.messages.empty());
        EXPECT_EQ(payloadOf(*s.messages.back()), pattern(16, 9));
        EXPECT_EQ(s.packets.back(), 2u);
        receiver.endReceiveSession(s.id);
    }
}

TEST(QVDgramReceiver, ManyTinyMessagesStayWithinTheSessionLists) {
    // 100 packets of 358 one-byte-payload messages: more than the 10,000-message list holds.
    std::vector<std::vector<uint8_t>> datagrams;
    for (uint32_t n = 1; n <= 100; ++n) {
        std::vector<uint8_t> d = {static_cast<uint8_t>(n), 0, 0, 0};
        while (d.size() + 5 <= 1436) d.insert(d.end(), {5, 0, 1, 0, static_cast<uint8_t>(n)});
        datagrams.push_back(std::move(d));
    }
    QVDgramReceiver receiver(nullptr, 1436, 100);
    auto s = run(receiver, datagrams);
    EXPECT_EQ(s.packets.size(), 100u);
    EXPECT_EQ(s.messages.size(), 10000u);
    EXPECT_EQ(s.messages.back()->bytes()[0], 35);  // 286 per packet: the 10,000th is in packet 35
    receiver.endReceiveSession(s.id);
}

TEST(QVDgramReceiver, AFloodOfMalformedDatagramsLogsBoundedLines) {
    auto clock = std::make_shared<Platform::VirtualClock>();
    Platform::Clock::setShared(clock);
    QVDgramReceiver receiver(nullptr, 1436, 100);
    const std::vector<std::vector<uint8_t>> junk(100, std::vector<uint8_t>{1, 0, 0, 0});
    LogCapture log;
    for (int round = 0; round < 3; ++round) {
        auto s = run(receiver, junk);
        EXPECT_TRUE(s.messages.empty());
        receiver.endReceiveSession(s.id);
    }
    EXPECT_EQ(receiver.invalidPacketsCount(), 300u);
    EXPECT_EQ(log.count("invalid packet size"), 5);
    // A second later the line comes back, preceded by the count of those held back.
    clock->advance(std::chrono::seconds(1));
    receiver.endReceiveSession(run(receiver, {junk.front()}).id);
    EXPECT_EQ(log.count("invalid packet size"), 6);
    EXPECT_EQ(log.count("295 similar lines suppressed"), 1);
    Platform::Clock::setShared(nullptr);
}
