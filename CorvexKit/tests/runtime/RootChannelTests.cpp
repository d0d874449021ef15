#include "../buffers/LogCapture.h"
#include "TransportTestSupport.h"

#include <CorvexFoundation/QVCrashReporterLog.h>
#include <CorvexKit/QVMessageInfo.h>
#include <CorvexKit/QVRootChannel.h>
#include <CorvexKit/QVRootMessages.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace transport_test;

namespace {

constexpr double kNow = 1000.0;

// A received root message (channel 0) as the receiver hands it over.
std::shared_ptr<QVReadData> rootMessage(uint8_t type, const std::vector<uint8_t>& payload) {
    const auto bytes = msg(0, type, payload);
    auto message = QVReadData::readDataWithBytesLength(bytes.data(), bytes.size());
    message->parseMessage();
    return message;
}

// An encoded received book: first, range length, then (offset, length) per gap.
std::vector<uint8_t> book(uint32_t first, uint16_t range, std::initializer_list<std::pair<uint16_t, uint16_t>> gaps = {}) {
    auto out = cat({le32(first), le16(range)});
    for (auto [offset, length] : gaps) out = cat({out, le16(offset), le16(length)});
    return out;
}

std::vector<uint8_t> pulseInfo(double timestamp, double rtt, double throughput, double signalRTT) {
    return msg(0, QVPulseInfoMessage, cat({f64(timestamp), f64(rtt), f64(throughput), f64(signalRTT)}));
}

std::vector<uint8_t> repeated(const std::vector<uint8_t>& child, int times) {
    std::vector<uint8_t> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), child.begin(), child.end());
    return out;
}

// A lane's books after sending packets 1 to 100 (one 100-byte packet each, message ID = number)
// and receiving packets 1 to 10.
struct Lane {
    QVDgramBookKeeper books;
    QVRootChannel channel;
    explicit Lane(int64_t role) : channel(role, &books) {
        std::atomic<int32_t> counter{0};
        for (uint32_t n = 1; n <= 100; ++n) {
            auto packet = QVWriteData::writeDataWithLength(96);
            packet->makePacket(&counter);
            books.recordSentPacket(*packet, {message(20, 5, 0, uint8_t(n), n)});
            if (n <= 10) books.recvBook().addPacketSeqNumber(n);
        }
    }
    // Everything a peer message could move.
    auto state() {
        return std::make_tuple(books.bookLastPacketSeqNumber(), books.totalBytesDelivered(),
                               books.numberOfPacketsLost(), books.recvBook().numberOfPackets(),
                               books.recvBook().ack());
    }
};

std::vector<uint8_t> replyTypes(const QVRootChannel::Step& step) {
    std::vector<uint8_t> types;
    for (const auto& reply : step.replies()) types.push_back(reply.type);
    return types;
}

}  // namespace

// Malformed or misdirected root messages: refused with at most a few log lines, nothing a peer
// could steer moves, and the lane goes on with the next genuine message.
TEST(QVRootChannel, RefusesMalformedAndMisdirectedMessagesInBothRoles) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        int64_t role;
        uint8_t type;
        std::vector<uint8_t> payload;
    };
    const Case cases[] = {
        // To a client (it takes pulses).
        {"short child 1", QVPeerRoleClient, 7, msg(0, 1, std::vector<uint8_t>(31, 1))},
        {"short child 2", QVPeerRoleClient, 7, msg(0, 2, {1})},
        {"short child 4", QVPeerRoleClient, 7, msg(0, 4, {1, 0})},
        {"short child 6", QVPeerRoleClient, 7, msg(0, 6, {1})},
        {"negative RTT", QVPeerRoleClient, 7, pulseInfo(5, -3, 1e6, 0.03)},
        {"throughput 1e300", QVPeerRoleClient, 7, pulseInfo(5, 0.02, 1e300, 0.03)},
        {"NaN signal RTT", QVPeerRoleClient, 7, pulseInfo(5, 0.02, 1e6, nan)},
        {"server-only child 2", QVPeerRoleClient, 7, msg(0, 2, f64(5))},
        {"pulse back to a client", QVPeerRoleClient, 8, msg(0, 2, f64(5))},
        {"backup pulse to a client", QVPeerRoleClient, 9, msg(0, 9, {0})},
        {"thousands of children", QVPeerRoleClient, 7, repeated(pulseInfo(5, 0.02, 1e6, 0.03), 1800)},
        {"unknown type", QVPeerRoleClient, 200, {1, 2, 3}},
        {"book range 40,001", QVPeerRoleClient, 7, msg(0, 3, book(1, 40001))},
        {"book beyond what was sent", QVPeerRoleClient, 7, msg(0, 3, book(90, 20))},
        {"book newest 0xFFFFFFFF", QVPeerRoleClient, 7, msg(0, 3, book(0xFFFFFFF0u, 16))},
        {"book with a gap past its range", QVPeerRoleClient, 7, msg(0, 3, book(1, 50, {{40, 0xFFFF}}))},
        {"trailing fragment", QVPeerRoleClient, 7, cat({msg(0, 4, le32(3)), {0, 4}})},
        // To a server (it takes pulse backs).
        {"short child 1", QVPeerRoleServer, 8, msg(0, 1, std::vector<uint8_t>(31, 1))},
        {"short child 2", QVPeerRoleServer, 8, msg(0, 2, {1, 2, 3, 4})},
        {"short child 4", QVPeerRoleServer, 8, msg(0, 4, {1})},
        {"short child 6", QVPeerRoleServer, 8, msg(0, 6, {1})},
        {"client-only child 1", QVPeerRoleServer, 8, pulseInfo(5, -3, 1e300, 0.03)},
        {"echo from the future", QVPeerRoleServer, 8, msg(0, 2, f64(kNow + 5))},
        {"pulse to a server", QVPeerRoleServer, 7, pulseInfo(5, -3, 1e300, 0.03)},
        {"thousands of children", QVPeerRoleServer, 8, repeated(msg(0, 3, book(1, 65535)), 6500)},
        {"unknown type", QVPeerRoleServer, 0, {}},
        {"book range 40,001", QVPeerRoleServer, 8, msg(0, 3, book(1, 40001))},
        {"book beyond what was sent", QVPeerRoleServer, 8, msg(0, 3, book(90, 20))},
        {"book newest 0xFFFFFFFF", QVPeerRoleServer, 8, msg(0, 3, book(0xFFFFFFF0u, 16))},
        {"book cut short", QVPeerRoleServer, 8, msg(0, 3, {1, 0, 0, 0, 5, 0, 1, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.role == QVPeerRoleServer ? " (server)" : " (client)"));
        Lane lane(c.role);
        const auto before = lane.state();
        QVCrashReporterLogClear();
        const auto step = lane.channel.receive(*rootMessage(c.type, c.payload), c.type, kNow);
        EXPECT_LE(QVCrashReporterLogLines().size(), 3u);
        EXPECT_FALSE(step.adopt);
        EXPECT_FALSE(step.echoedTimestamp);
        EXPECT_FALSE(step.deliveredBytes);
        EXPECT_FALSE(step.recvBookAck);
        EXPECT_EQ(step.lostEntries, 0u);
        for (uint8_t type : replyTypes(step)) EXPECT_EQ(type, QVPulseTimestampMessage);  // never an ack
        EXPECT_EQ(lane.state(), before);
        EXPECT_EQ(lane.channel.decodedNumbers(), 0u);

        // The lane goes on: a genuine message is taken.
        if (c.role == QVPeerRoleClient) {
            const auto pulse = cat({pulseInfo(7.5, 0.02, 1e6, 0.03), msg(0, 3, book(1, 100, {{4, 2}}))});
            const auto next = lane.channel.receive(*rootMessage(7, pulse), 7, kNow);
            ASSERT_TRUE(next.adopt);
            EXPECT_EQ(next.adopt->throughput, 1e6);
            EXPECT_EQ(replyTypes(next), (std::vector<uint8_t>{QVPulseTimestampMessage, QVBookAckMessage}));
            ASSERT_EQ(next.replies().size(), 2u);
            const auto echoed = next.replies()[0].payload();
            const auto ack = next.replies()[1].payload();
            EXPECT_EQ(std::vector<uint8_t>(echoed.begin(), echoed.end()), f64(7.5));
            EXPECT_EQ(std::vector<uint8_t>(ack.begin(), ack.end()), le32(100));
            EXPECT_EQ(next.lostEntries, 2u);  // packets 5 and 6
        } else {
            const auto back = cat({msg(0, 2, f64(kNow - 0.02)), msg(0, 4, le32(8)), msg(0, 3, book(1, 100))});
            const auto next = lane.channel.receive(*rootMessage(8, back), 8, kNow);
            EXPECT_EQ(next.echoedTimestamp, kNow - 0.02);
            EXPECT_EQ(next.deliveredBytes, 100 * 100.0);
            EXPECT_EQ(next.recvBookAck, 100u);
            EXPECT_EQ(lane.books.recvBook().numberOfPackets(), 3);  // trimmed to 8, 9, 10
        }
    }
}

// The receive thread decodes at most one book per message, the newest valid one: a message full
// of wide books costs at most one book's numbers.
TEST(QVRootChannel, DecodesAtMostOneBookPerMessage) {
    Lane lane(QVPeerRoleServer);
    // 6,500 books claiming 65,535 numbers each: none is decodable.
    const auto flood = repeated(msg(0, 3, book(1, 65535)), 6500);
    ASSERT_LE(flood.size(), 65535u);
    lane.channel.receive(*rootMessage(8, flood), 8, kNow);
    EXPECT_EQ(lane.channel.decodedNumbers(), 0u);

    // Several books: only the newest valid one is decoded.
    // Of these, the first names packets never sent; the second is the newest valid one.
    const auto books = cat({msg(0, 3, book(0xFFFF6000u, 40000)), msg(0, 3, book(21, 80)), msg(0, 3, book(11, 60))});
    const auto step = lane.channel.receive(*rootMessage(8, books), 8, kNow);
    EXPECT_EQ(step.recvBookAck, 100u);
    EXPECT_EQ(lane.channel.decodedNumbers(), 80u);
    EXPECT_EQ(lane.books.bookLastPacketSeqNumber(), 100u);
    // The same books again bring nothing new and decode nothing.
    lane.channel.receive(*rootMessage(8, books), 8, kNow);
    EXPECT_EQ(lane.channel.decodedNumbers(), 80u);
}

TEST(QVRootChannel, AdoptsOnlyPlausibleServerValues) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { QVRootChannel::PeerValues values; bool accepted; };
    const Case cases[] = {
        {{0.02, 1e6, 0.03}, true},
        {{0, 0, 0}, true},
        {{-3, 1e6, 0.03}, false},
        {{0.02, -1, 0.03}, false},
        {{0.02, 1e6, -0.01}, false},
        {{inf, 1e6, 0.03}, false},
        {{0.02, QVRootChannel::maxPeerThroughput, 0.03}, false},
        {{0.02, 1e300, 0.03}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QVRootChannel::acceptablePeerValues(c.values), c.accepted)
            << c.values.RTT << " " << c.values.throughput << " " << c.values.signalRTT;
}

// Root children are appended whole or not at all: a child the message has no room for leaves it
// as it was, and the children read back as they were written.
TEST(QVRootMessages, AppendsWholeChildrenAndReadsThemBack) {
    auto message = QVWriteData::writeDataWithPayloadCapacity(4 + 32 + 4 + 4 + 6);
    ASSERT_TRUE(QVRootMessages::appendDoubles(*message, QVPulseInfoMessage, {1.5, 0.02, 1e6, 0.03}));
    ASSERT_TRUE(QVRootMessages::appendU32(*message, QVBookAckMessage, 77));
    const uint64_t length = message->length();
    EXPECT_FALSE(QVRootMessages::appendU32(*message, QVStreamBytesMessage, 5)) << "2 bytes short";
    EXPECT_FALSE(QVRootMessages::appendChild(*message, QVRecvBookMessage, nullptr, 0));
    EXPECT_EQ(message->length(), length);
    const std::vector<uint8_t> bytes(message->bytes(), message->bytes() + message->length());
    EXPECT_EQ(bytes, cat({pulseInfo(1.5, 0.02, 1e6, 0.03), msg(0, QVBookAckMessage, le32(77))}));

    double values[4] = {};
    EXPECT_TRUE(QVRootMessages::readDoubles(std::span<const uint8_t>(bytes).subspan(4, 32), values, 4));
    EXPECT_EQ(values[0], 1.5);
    EXPECT_EQ(values[3], 0.03);
    EXPECT_FALSE(QVRootMessages::readDoubles(std::span<const uint8_t>(bytes).subspan(4, 31), values, 4));
    EXPECT_EQ(QVRootMessages::readU32(std::span<const uint8_t>(bytes).subspan(40, 4)), 77u);
    EXPECT_FALSE(QVRootMessages::readU32(std::span<const uint8_t>(bytes).subspan(40, 3)));
}
