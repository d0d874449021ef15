#include "../buffers/LogCapture.h"
#include "TransportTestSupport.h"

#include <CorvexKit/QVDgramReceiver.h>
#include <CorvexKit/QVDgramReceiverCore.h>
#include <Platform/Base/Clock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>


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

Session run(QVDgramReceiverCore& receiver, const std::vector<std::vector<uint8_t>>& datagrams) {
    std::vector<std::span<const uint8_t>> spans(datagrams.begin(), datagrams.end());
    const auto session = receiver.beginSessionWithDatagrams(spans);
    Session s;
    s.id = session.ID;
    for (const auto& packet : session.packets) s.packets.push_back(packet->packetInfo().sequenceNumber);
    s.messages.assign(session.messages.begin(), session.messages.end());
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
        QVDgramReceiverCore receiver(1436, 100);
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

    QVDgramReceiverCore whole(1436, 100);
    auto s = run(whole, datagrams);
    ASSERT_EQ(s.messages.size(), 1u);
    const QVReadData& m = *s.messages[0];
    EXPECT_EQ(m.messageInfo().channel, 6);
    EXPECT_EQ(m.messageInfo().type, 9);
    EXPECT_EQ(m.packetInfo().sequenceNumber, 10u);
    EXPECT_TRUE(m.reassebled());
    EXPECT_EQ(payloadOf(m), expected);
    whole.endReceiveSession(s.id);

    QVDgramReceiverCore split(1436, 100);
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
        QVDgramReceiverCore receiver(1436, 100);
        auto s = run(receiver, c.datagrams);
        ASSERT_EQ(s.messages.size(), c.messages);
        EXPECT_EQ(payloadOf(*s.messages[0]), pattern(16, 3));
        EXPECT_EQ(receiver.pendingSegmentsCount(), 0u);
        receiver.endReceiveSession(s.id);
    }
}

TEST(QVDgramReceiver, AWholeCutMessageSurvivesTheLossOfTheNextMessagesHead) {
    // A ends its last packet (11); B's head ends the next one (12) and B's segment opens 13,
    // before C's head. With 12 lost, A has every piece and must arrive; B cannot.
    auto a = packed({message(1500, 6, 0, 1)}, 10);
    auto bc = packed({message(1500, 6, 0, 2), message(1500, 6, 0, 3)}, 12);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(bc.size(), 3u);
    const struct {
        std::vector<std::vector<std::vector<uint8_t>>> sessions;
    } cases[] = {
        {{{a[0], a[1], bc[1], bc[2]}}},    // one session
        {{{a[0], a[1]}, {bc[1], bc[2]}}},  // A whole at the end of a session
        {{{a[0]}, {a[1], bc[1], bc[2]}}},  // A's segment in the session of B's
    };
    for (const auto& c : cases) {
        QVDgramReceiverCore receiver(1436, 100);
        std::vector<std::vector<uint8_t>> delivered;
        for (const auto& datagrams : c.sessions) {
            auto s = run(receiver, datagrams);
            for (const auto& m : s.messages) delivered.push_back(payloadOf(*m));
            receiver.endReceiveSession(s.id);
        }
        ASSERT_EQ(delivered.size(), 2u);
        EXPECT_EQ(delivered[0], pattern(1496, 1));
        EXPECT_EQ(delivered[1], pattern(1496, 3));
        EXPECT_EQ(receiver.pendingSegmentsCount(), 0u);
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
        QVDgramReceiverCore receiver(1436, 100);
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
    QVDgramReceiverCore receiver(1436, 100);
    auto s = run(receiver, datagrams);
    EXPECT_EQ(s.packets.size(), 100u);
    EXPECT_EQ(s.messages.size(), 10000u);
    EXPECT_EQ(s.messages.back()->bytes()[0], 35);  // 286 per packet: the 10,000th is in packet 35
    receiver.endReceiveSession(s.id);
}

TEST(QVDgramReceiver, AFloodOfMalformedDatagramsLogsBoundedLines) {
    auto clock = std::make_shared<Platform::VirtualClock>();
    Platform::Clock::setShared(clock);
    QVDgramReceiverCore receiver(1436, 100);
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

namespace {

// Sessions of at most 100 datagrams over the numbers in arrival order; the valid numbers in
// delivery order.
std::vector<uint32_t> deliver(QVDgramReceiverCore& receiver, const std::vector<uint32_t>& arrival) {
    std::vector<uint32_t> delivered;
    for (size_t start = 0; start < arrival.size(); start += 100) {
        std::vector<std::vector<uint8_t>> datagrams;
        for (size_t i = start; i < std::min(arrival.size(), start + 100); ++i)
            datagrams.push_back(packetOf(arrival[i], static_cast<uint8_t>(arrival[i])));
        auto s = run(receiver, datagrams);
        for (size_t i = 0; i < s.packets.size(); ++i) {
            delivered.push_back(s.packets[i]);
            EXPECT_EQ(payloadOf(*s.messages.at(i)), pattern(16, static_cast<uint8_t>(s.packets[i])));
        }
        receiver.endReceiveSession(s.id);
    }
    return delivered;
}

std::vector<uint32_t> numbersFrom(uint32_t first, uint32_t count) {
    std::vector<uint32_t> numbers;
    for (uint32_t k = 0; k < count; ++k) numbers.push_back(first + k);
    return numbers;
}

}  // namespace

TEST(QVDgramReceiverCore, AForgedPacketBeyondTheWindowChangesNothingForTheGenuineOnes) {
    const uint32_t window = QVDgramReceiverCore::receiveWindow;
    struct Case { uint32_t ahead; bool accepted; };
    const Case cases[] = {
        {window + 1, false},
        {50000, false},
        {0x7fffffff, false},
        {0x80000000, false},  // half the number space: neither ahead nor behind
        {0xffffffff, false},  // one behind
        {window, true},       // the window's edge still counts as ahead
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ahead);
        QVDgramReceiverCore receiver(1436, 100);
        ASSERT_EQ(deliver(receiver, numbersFrom(1, 10)), numbersFrom(1, 10));
        LogCapture log;
        const uint32_t forged = 10 + c.ahead;
        std::vector<uint32_t> arrival = {forged};
        const auto genuine = numbersFrom(11, 1000);
        arrival.insert(arrival.end(), genuine.begin(), genuine.end());
        const auto delivered = deliver(receiver, arrival);
        if (c.accepted) {
            EXPECT_EQ(receiver.recvSeqNumber(), forged);
            continue;
        }
        EXPECT_EQ(delivered, genuine);
        EXPECT_EQ(receiver.recvSeqNumber(), 1010u);
        EXPECT_EQ(receiver.outOfWindowPacketsCount() + receiver.outOfSessionPacketsCount(), 1u);
        EXPECT_LE(log.count("Packet #" + std::to_string(forged) + " is beyond the receive window of #10"), 1);
    }
}

TEST(QVDgramReceiverCore, DeliversAStreamAcrossTheWrapInOrderWithoutLoss) {
    const uint32_t start = 0xffffff00u;
    QVDgramReceiverCore receiver(1436, 100, start);

    // 512 genuine numbers across the wrap, each pair swapped and every 50th sent twice.
    const auto genuine = numbersFrom(start + 1, 512);
    std::vector<uint32_t> arrival;
    for (size_t i = 0; i + 1 < genuine.size(); i += 2) {
        arrival.push_back(genuine[i + 1]);
        arrival.push_back(genuine[i]);
        if (i % 50 == 0) arrival.push_back(genuine[i]);
    }
    EXPECT_EQ(deliver(receiver, arrival), genuine);
    EXPECT_EQ(receiver.recvSeqNumber(), start + 512u);

    // A message cut over packets 0xffffffff, 0 and 1 is rejoined.
    QVDgramReceiverCore cut(1436, 100, 0xfffffff0u);
    auto datagrams = packed({message(3000, 6, 9, 11, 77)}, -1);
    ASSERT_EQ(datagrams.size(), 3u);
    auto s = run(cut, datagrams);
    EXPECT_EQ(s.packets, (std::vector<uint32_t>{0xffffffffu, 0, 1}));
    ASSERT_EQ(s.messages.size(), 1u);
    EXPECT_EQ(payloadOf(*s.messages[0]), pattern(2996, 11));
    cut.endReceiveSession(s.id);
}

// The shell over a real socket.
TEST(QVDgramReceiver, DrainsWhatIsWaitingInSessionsOfItsCapacity) {
    auto [sender, socket] = udpPair();
    for (uint32_t n = 1; n <= 150; ++n) {
        auto d = packetOf(n, static_cast<uint8_t>(n));
        ASSERT_EQ(sender->sendLengthError(d.data(), d.size()), int64_t(d.size()));
    }
    QVDgramReceiver receiver(socket, 1436, 100);
    std::vector<uint32_t> delivered;
    std::vector<size_t> sessionSizes;
    while (delivered.size() < 150) {
        uint64_t id = 0, packetsCount = 0, messagesCount = 0;
        const std::shared_ptr<QVReadData>* packets = nullptr;
        const std::shared_ptr<QVReadData>* messages = nullptr;
        ASSERT_TRUE(receiver.beginSessionReceivedPacketsPacketsCountReceivedMessagesMessagesCount(
            &id, &packets, &packetsCount, &messages, &messagesCount));
        ASSERT_EQ(messagesCount, packetsCount);
        for (uint64_t i = 0; i < packetsCount; ++i) {
            delivered.push_back(packets[i]->packetInfo().sequenceNumber);
            EXPECT_EQ(payloadOf(*messages[i]), pattern(16, static_cast<uint8_t>(delivered.back())));
        }
        sessionSizes.push_back(packetsCount);
        receiver.endReceiveSession(id);
    }
    EXPECT_EQ(delivered, numbersFrom(1, 150));
    EXPECT_EQ(sessionSizes, (std::vector<size_t>{100, 50}));
}

TEST(QVDgramReceiver, OversizeAndEmptyDatagramsAreDroppedAndAClosingSocketIsNoFault) {
    auto [sender, socket] = udpPair();
    std::vector<uint8_t> oversize = packetOf(2);
    oversize.resize(2000, 0xab);  // cut to 1,436 bytes by the read: must not be parsed cut
    const std::vector<std::vector<uint8_t>> sent = {packetOf(1, 1), oversize, {}, packetOf(3, 3)};
    for (const auto& d : sent) ASSERT_EQ(sender->sendLengthError(d.data(), d.size()), int64_t(d.size()));

    QVDgramReceiver receiver(socket, 1436, 100);
    LogCapture log;
    std::vector<uint32_t> delivered;
    auto session = [&] {
        uint64_t id = 0, packetsCount = 0;
        const std::shared_ptr<QVReadData>* packets = nullptr;
        EXPECT_TRUE(receiver.beginSessionReceivedPacketsPacketsCountReceivedMessagesMessagesCount(
            &id, &packets, &packetsCount, nullptr, nullptr));
        for (uint64_t i = 0; i < packetsCount; ++i) delivered.push_back(packets[i]->packetInfo().sequenceNumber);
        receiver.endReceiveSession(id);
    };
    while (delivered.size() < 2 && receiver.core().invalidPacketsCount() <= 2) session();
    EXPECT_EQ(delivered, (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(receiver.core().invalidPacketsCount(), 2u);
    EXPECT_EQ(log.count("invalid packet size"), 2);

    // The end-of-file reads of a socket shut down for closing end sessions without a line.
    receiver.stop();
    socket->shutdown();
    for (int i = 0; i < 3; ++i) session();
    EXPECT_EQ(delivered.size(), 2u);
    EXPECT_EQ(receiver.core().invalidPacketsCount(), 2u);
    EXPECT_EQ(log.count("invalid packet size"), 2);
}

// A poll that finds nothing is answered by its code alone (no text is made for it); a datagram
// that is waiting is read whole.
TEST(QVSocket, NothingWaitingIsAnsweredByItsCodeAlone) {
    auto [sender, socket] = udpPair();
    uint8_t bytes[2][64];
    iovec pieces[2] = {{bytes[0], sizeof bytes[0]}, {bytes[1], sizeof bytes[1]}};
    mmsghdr datagrams[2]{};
    for (int i = 0; i < 2; ++i) {
        datagrams[i].msg_hdr.msg_iov = &pieces[i];
        datagrams[i].msg_hdr.msg_iovlen = 1;
    }
    QVError error{"stale", 0, "stale text"};
    EXPECT_EQ(socket->recvWaitingDatagramsCountError(datagrams, 2, &error), -1);
    EXPECT_TRUE(error.code == EAGAIN || error.code == EWOULDBLOCK);
    EXPECT_EQ(error.domain, "QVSocket");
    EXPECT_EQ(error.description, "");

    const auto d = packetOf(1, 1);
    ASSERT_EQ(sender->sendLengthError(d.data(), d.size()), int64_t(d.size()));
    EXPECT_EQ(socket->recvWaitingDatagramsCountError(datagrams, 2, &error), 1);
    EXPECT_EQ(datagrams[0].msg_len, d.size());
    EXPECT_TRUE(std::equal(d.begin(), d.end(), bytes[0]));
}
