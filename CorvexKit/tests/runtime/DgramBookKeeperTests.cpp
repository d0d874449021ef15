#include "TransportTestSupport.h"

#include <CorvexKit/QVDgramBookKeeper.h>

#include <gtest/gtest.h>

#include <tuple>

using namespace transport_test;

namespace {

// Sends messages through the packer, numbering and recording each packet as the lane does.
struct Sender {
    QVDgramBookKeeper& books;
    QVDgramPacker packer{1436};
    std::atomic<int32_t> counter{0};

    void send(std::vector<std::shared_ptr<QVWriteData>> messages) {
        auto ready = packAll(packer, messages);
        for (auto& p : ready) {
            p.packet->makePacket(&counter);
            books.recordSentPacket(*p.packet, p.messages);
        }
    }
};

// The peer's book holding these numbers, as it arrives in a pulse (encoded, then decoded).
std::shared_ptr<QVRecvBook> peerBook(std::initializer_list<uint32_t> numbers) {
    QVRecvBook book(1000, true);
    for (uint32_t n : numbers) book.addPacketSeqNumber(n);
    auto encoded = book.writeData();
    auto wire = QVReadData::readDataWithWriteData(*encoded);
    return QVRecvBook::bookWithReadData(*wire);
}

using Report = std::tuple<uint8_t, uint8_t, std::vector<uint32_t>>;

std::vector<Report> reports(QVDgramBookKeeper& books, const QVDgramBookKeeper::PeerBook& result) {
    std::vector<Report> out;
    books.reportLosses(books.lostEntries(), result.lostEntries,
                       [&](const uint32_t* IDs, uint64_t count, uint8_t channel, uint8_t type) {
                           out.emplace_back(channel, type, std::vector<uint32_t>(IDs, IDs + count));
                       });
    return out;
}

}  // namespace

TEST(QVDgramBookKeeper, PeerBooksConfirmBytesAndReportEachLossOnce) {
    QVDgramBookKeeper books;
    Sender sender{books};
    for (uint32_t id = 1; id <= 12; ++id)
        sender.send({message(500, id == 5 ? 6 : 5, id == 5 ? 2 : 1, uint8_t(id), id)});

    auto first = books.processPeerBook(*peerBook({1, 2, 3, 6, 7, 8, 9, 10}));
    EXPECT_EQ(first.bytes, 8u * 504);  // packets 1-3 and 6-10, header included
    EXPECT_EQ(reports(books, first), (std::vector<Report>{{5, 1, {4}}, {6, 2, {5}}}));
    EXPECT_EQ(books.numberOfPacketsDelivered(), 8u);
    EXPECT_EQ(books.numberOfPacketsLost(), 2u);
    EXPECT_EQ(books.bookLastPacketSeqNumber(), 10u);

    struct Case { std::shared_ptr<QVRecvBook> book; uint64_t bytes; };
    Case later[] = {
        {peerBook({10, 11, 12}), 2 * 504},  // begins at the last one: only 11 and 12 are new
        {peerBook({12}), 0},                // nothing newer
        {peerBook({}), 0},
    };
    for (auto& c : later) {
        auto r = books.processPeerBook(*c.book);
        EXPECT_EQ(r.bytes, c.bytes);
        EXPECT_EQ(r.lostEntries, 0u);
    }
    EXPECT_EQ(books.totalBytesDelivered(), 10u * 504);
}

TEST(QVDgramBookKeeper, ALostCutMessageIsReportedOnceWithItsOwnChannel) {
    QVDgramBookKeeper books;
    Sender sender{books};
    sender.send({message(100, 5, 0, 1, 1)});
    sender.send({message(3000, 6, 3, 2, 77)});  // packets 2, 3, 4
    sender.send({message(100, 5, 0, 3, 3)});    // packet 5
    auto result = books.processPeerBook(*peerBook({1, 5}));
    EXPECT_EQ(reports(books, result), (std::vector<Report>{{6, 3, {77}}}));
}

TEST(QVDgramBookKeeper, ReportsAtMostAThousandLostMessagesInOneRun) {
    QVDgramBookKeeper books;
    Sender sender{books};
    std::vector<std::shared_ptr<QVWriteData>> tiny;
    for (uint32_t id = 1; id <= 1500; ++id) tiny.push_back(message(20, 5, 1, uint8_t(id), id));
    sender.send(tiny);
    sender.send({message(100, 5, 0, 0, 9999)});
    const uint32_t after = static_cast<uint32_t>(sender.counter.load());
    auto result = books.processPeerBook(*peerBook({after}));
    auto got = reports(books, result);
    ASSERT_EQ(got.size(), 1u);
    std::vector<uint32_t> expected(1000);
    for (uint32_t i = 0; i < 1000; ++i) expected[i] = i + 1;
    EXPECT_EQ(got[0], Report(5, 1, expected));
}

TEST(QVDgramBookKeeper, ABookTooLargeForAPulseIsClearedToItsNewestNumber) {
    QVDgramBookKeeper books;
    for (uint32_t n = 2; n <= 1000; n += 2) books.recvBook().addPacketSeqNumber(n);  // 500 gaps
    auto encoding = books.encodeRecvBook();
    EXPECT_TRUE(encoding.clearedTooLarge);
    EXPECT_EQ(bytesOf(encoding.book()), (std::vector<uint8_t>{0xe8, 0x03, 0, 0, 1, 0}));

    QVDgramBookKeeper small;
    small.recvBook().addPacketSeqNumber(1);
    auto fits = small.encodeRecvBook();
    EXPECT_FALSE(fits.clearedTooLarge);
    EXPECT_EQ(bytesOf(fits.book()), (std::vector<uint8_t>{0, 0, 0, 0, 2, 0}));
}

// Bursts of losses while the peer's acks lag: the book's range outgrows what an encoding can say.
// The pulse's book then follows the newest 40,000 numbers and still carries the gaps among them,
// instead of failing to encode and being cleared whole.
TEST(QVDgramBookKeeper, ABookTooWideForAnEncodingKeepsItsNewestNumbers) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> runs;  // packets received, then packets lost
        uint32_t firstKept;
        size_t gaps;
    };
    const std::vector<Case> cases = {
        {"one burst", {{25000, 20000}, {5000, 0}}, 10001, 1},
        {"bursts in turn", {{9000, 9000}, {9000, 9000}, {9000, 0}}, 5001, 2},
        {"a jump far ahead", {{10, 1000000}, {1, 0}}, 1000011, 0},
        {"just encodable", {{1, 39997}, {1, 0}}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QVDgramBookKeeper books;
        uint32_t n = 0;
        for (const auto& [received, lost] : c.runs) {
            for (uint32_t i = 0; i < received; ++i) books.recvBook().addPacketSeqNumber(++n);
            n += lost;
        }
        const auto encoding = books.encodeRecvBook();
        EXPECT_FALSE(encoding.clearedFailed);
        EXPECT_FALSE(encoding.clearedTooLarge);
        EXPECT_EQ(encoding.trimmedTooWide, c.firstKept != 0);
        ASSERT_GT(encoding.length, 0u);
        auto wire = QVReadData::readDataWithBytesLength(encoding.buffer.data(), encoding.length);
        const auto decoded = QVRecvBook::bookWithReadData(*wire);
        ASSERT_NE(decoded, nullptr);
        EXPECT_LE(decoded->packetsRange().length, QVRecvBookMaxEncodedRange);
        EXPECT_EQ(decoded->packetSeqNumberAtIndex(0), c.firstKept);
        EXPECT_EQ(decoded->lastPacketSeqNumber(), n);
        EXPECT_EQ(decoded->missingRanges().size(), c.gaps);
        EXPECT_EQ(*decoded, books.recvBook());
    }
}
