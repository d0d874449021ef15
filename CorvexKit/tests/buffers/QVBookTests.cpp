#include "LogCapture.h"
#include "TestBytes.h"

#include <CorvexKit/QVRecvBook.h>
#include <CorvexKit/QVSentBook.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

std::vector<uint32_t> numbersOf(const QVRecvBook& book) {
    std::vector<uint32_t> numbers;
    for (int64_t i = 0; i < book.numberOfPackets(); ++i) numbers.push_back(book.packetSeqNumberAtIndex(i));
    return numbers;
}

std::shared_ptr<QVRecvBook> bookWith(std::initializer_list<uint32_t> numbers, int64_t capacity = 100) {
    auto book = QVRecvBook::bookWithCapacityZeroBased(capacity, false);
    for (uint32_t n : numbers) book->addPacketSeqNumber(n);
    return book;
}

std::shared_ptr<QVRecvBook> decode(Bytes bytes) {
    auto data = QVReadData::readDataWithBytesLength(bytes.data(), bytes.size());
    return QVRecvBook::bookWithReadData(*data);
}

TEST(QVRecvBookTest, ZeroBasedBookWithoutGapsEncodesInSixBytes) {
    auto book = QVRecvBook::bookWithCapacityZeroBased(30000, true);
    for (uint32_t n : {1u, 2u, 3u}) book->addPacketSeqNumber(n);
    EXPECT_EQ(book->numberOfLostPackets(), 0);
    EXPECT_EQ(bytesOf(*book->writeData()), (Bytes{0, 0, 0, 0, 4, 0}));
    EXPECT_EQ(book->memorySize(), 20u * 30000u);
}

TEST(QVRecvBookTest, GapsEncodeAndDecodeToTheSameBook) {
    auto book = QVRecvBook::bookWithCapacityZeroBased(30000, true);
    for (uint32_t n : {1u, 2u, 5u, 6u, 9u}) book->addPacketSeqNumber(n);
    EXPECT_EQ(book->numberOfLostPackets(), 4);
    EXPECT_EQ(book->missingRanges(), (std::vector<QVRange>{{3, 2}, {7, 2}}));
    const Bytes encoded = bytesOf(*book->writeData());
    EXPECT_EQ(encoded, (Bytes{0, 0, 0, 0, 10, 0, 3, 0, 2, 0, 7, 0, 2, 0}));
    auto decoded = decode(encoded);
    ASSERT_NE(decoded, nullptr);
    EXPECT_TRUE(*decoded == *book);
    EXPECT_EQ(decoded->numberOfLostPackets(), 4);
    EXPECT_EQ(decoded->capacity(), 10);
    EXPECT_EQ(decoded->packetsRange(), (QVRange{0, 10}));
    EXPECT_EQ(decoded->sequenceString(), "0 1 2 5 6 9 ");
    EXPECT_EQ(decoded->missingSequenceString(), "3 4 7 8 ");
    const std::string description = decoded->description();
    EXPECT_NE(description.find(" range:{0, 10} lost:[3->2, 7->2, ]>"), std::string::npos) << description;
}

TEST(QVRecvBookTest, EmptyBookIsOneZeroByte) {
    QVRecvBook book;
    EXPECT_EQ(bytesOf(*book.writeData()), (Bytes{0}));
    EXPECT_EQ(book.packetsRange(), (QVRange{QVNotFound, 0}));
    EXPECT_EQ(book.ack(), 0u);
    EXPECT_EQ(bytesOf(*book.ackWriteData()), (Bytes{0, 0, 0, 0}));
    EXPECT_NE(book.description().find(" empty>"), std::string::npos);
    for (uint8_t value : {0, 1, 255}) {
        auto decoded = decode({value});
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(decoded->numberOfPackets(), 0);
        EXPECT_EQ(decoded->capacity(), 1000);
    }
}

TEST(QVRecvBookTest, EncodableRangeEndsAtFortyThousand) {
    auto book = bookWith({10, 10 + 39999});
    auto encoded = book->writeData();
    ASSERT_NE(encoded, nullptr);
    EXPECT_EQ(bytesOf(*encoded), (Bytes{10, 0, 0, 0, 0x40, 0x9C, 1, 0, 0x3E, 0x9C}));
    book->addPacketSeqNumber(10 + 40000);
    book->trimWithAck(std::array<uint32_t, 1>{10}.data());
    LogCapture log;
    EXPECT_EQ(book->writeData(), nullptr);
    EXPECT_TRUE(log.contains("Failed to encode recvBook: Range too wide (> USHRT_MAX)"));
}

TEST(QVRecvBookTest, Trimming) {
    struct Case {
        const char* name;
        std::initializer_list<uint32_t> numbers;
        bool byAck;
        uint32_t number;
        bool ok;
        std::vector<uint32_t> left;
    };
    const Case cases[] = {
        {"ack keeps the acknowledged", {3, 4, 5, 7}, true, 5, true, {5, 7}},
        {"from n drops n when n + 1 is kept", {3, 4, 5, 7}, false, 4, true, {5, 7}},
        {"from n keeps n otherwise", {3, 4, 7}, false, 4, true, {4, 7}},
        {"number below the book", {3, 4, 7}, true, 2, true, {3, 4, 7}},
        {"number inside but not kept", {3, 4, 7}, true, 5, false, {3, 4, 7}},
        {"from number not kept", {3, 4, 7}, false, 6, false, {3, 4, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto book = bookWith(c.numbers);
        const bool ok = c.byAck ? book->trimWithAck(&c.number) : book->trimFromPacketSeqNumber(c.number);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(numbersOf(*book), c.left);
    }
    auto book = bookWith({3, 4, 5, 7});
    book->clear();
    EXPECT_EQ(numbersOf(*book), (std::vector<uint32_t>{7}));
    Bytes ack{5, 0, 0, 0};
    auto fromWire = bookWith({3, 4, 5, 7});
    EXPECT_TRUE(fromWire->trimWithAckReadData(*view(ack)));
    EXPECT_EQ(numbersOf(*fromWire), (std::vector<uint32_t>{5, 7}));
}

TEST(QVRecvBookTest, FullBookDropsItsOldestNumber) {
    auto book = bookWith({1, 2, 3}, 3);
    LogCapture log;
    book->addPacketSeqNumber(5);
    EXPECT_TRUE(log.contains("ring buffer beyond capacity, it will drop old packets"));
    EXPECT_EQ(numbersOf(*book), (std::vector<uint32_t>{2, 3, 5}));
    EXPECT_EQ(book->numberOfLostPackets(), 1);
    EXPECT_EQ(book->indexForPacketSeqNumber(5), 2);
    EXPECT_EQ(book->indexForPacketSeqNumber(1), -1);
}

TEST(QVRecvBookTest, AFullBookLogsOncePerEpisode) {
    const std::string line = "ring buffer beyond capacity, it will drop old packets";
    auto book = bookWith({1, 2, 3}, 3);
    LogCapture log;
    for (uint32_t n = 4; n < 1004; ++n) book->addPacketSeqNumber(n);
    EXPECT_EQ(log.count(line), 1);
    EXPECT_EQ(numbersOf(*book), (std::vector<uint32_t>{1001, 1002, 1003}));
    // Full again after an acknowledgement made room: a new episode, logged again.
    const uint32_t ack = 1002;
    ASSERT_TRUE(book->trimWithAck(&ack));
    book->addPacketSeqNumber(1004);
    EXPECT_EQ(log.count(line), 1);
    book->addPacketSeqNumber(1005);
    book->addPacketSeqNumber(1006);
    EXPECT_EQ(log.count(line), 2);
    EXPECT_EQ(numbersOf(*book), (std::vector<uint32_t>{1004, 1005, 1006}));
}

TEST(QVRecvBookTest, NumbersNotAboveTheNewestAreIgnored) {
    auto book = bookWith({4, 6});
    book->addPacketSeqNumber(6);
    book->addPacketSeqNumber(5);
    EXPECT_EQ(numbersOf(*book), (std::vector<uint32_t>{4, 6}));
    EXPECT_EQ(book->numberOfLostPackets(), 1);
}

TEST(QVRecvBookTest, MissingRangesRespectTheCallerCapacity) {
    auto book = bookWith({1, 3, 5, 7});
    QVRange ranges[2];
    uint64_t count = 2;
    LogCapture log;
    book->getMissingRangesCount(ranges, &count);
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(log.contains("Cannot fit all missing ranges"));
    EXPECT_EQ(ranges[1], (QVRange{4, 1}));
}

TEST(QVRecvBookTest, MalformedEncodingsAreRefused) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"cut header", {1, 0, 0, 0, 5}},
        {"partial gap", {1, 0, 0, 0, 5, 0, 1, 0}},
        {"range 0", {1, 0, 0, 0, 0, 0}},
        {"range above 40,000", {1, 0, 0, 0, 0x41, 0x9C}},
        {"range of 65,535", {1, 0, 0, 0, 0xFF, 0xFF}},
        {"gap of length 0", {0, 0, 0, 0, 10, 0, 3, 0, 0, 0}},
        {"gap at first", {0, 0, 0, 0, 10, 0, 0, 0, 2, 0}},
        {"gap reaching the newest", {0, 0, 0, 0, 10, 0, 7, 0, 3, 0}},
        {"gap past the range", {0, 0, 0, 0, 10, 0, 7, 0, 0xFF, 0xFF}},
        {"gaps descending", {0, 0, 0, 0, 10, 0, 7, 0, 1, 0, 3, 0, 1, 0}},
        {"gaps touching", {0, 0, 0, 0, 10, 0, 3, 0, 2, 0, 5, 0, 1, 0}},
        {"gaps overlapping", {0, 0, 0, 0, 10, 0, 3, 0, 3, 0, 4, 0, 1, 0}},
    };
    // Peer bytes are no assertion of ours: refused without a line (the caller logs, throttled).
    LogCapture log;
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), nullptr) << c.name;
    EXPECT_TRUE(log.empty());
    // A range may cross the numbers' wrap; so may its gaps.
    auto across = decode({0xFE, 0xFF, 0xFF, 0xFF, 6, 0, 2, 0, 1, 0});
    ASSERT_NE(across, nullptr);
    EXPECT_EQ(numbersOf(*across), (std::vector<uint32_t>{0xFFFFFFFE, 0xFFFFFFFF, 1, 2, 3}));
    EXPECT_EQ(across->missingRanges(), (std::vector<QVRange>{{0, 1}}));
    EXPECT_EQ(bytesOf(*across->writeData()), (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 6, 0, 2, 0, 1, 0}));
}

// The receive thread decodes every peer book into one book of its own: each decoding replaces the
// last one whole, and a refused one leaves the book empty.
TEST(QVRecvBookTest, BooksDecodeIntoOneReusedBook) {
    struct Step {
        const char* name;
        Bytes bytes;
        bool accepted;
        std::vector<uint32_t> numbers;
        int64_t lost;
    };
    const Step steps[] = {
        {"with gaps", {0, 0, 0, 0, 10, 0, 3, 0, 2, 0, 7, 0, 2, 0}, true, {0, 1, 2, 5, 6, 9}, 4},
        {"shorter, without gaps", {5, 0, 0, 0, 3, 0}, true, {5, 6, 7}, 0},
        {"malformed", {0, 0, 0, 0, 10, 0, 7, 0, 1, 0, 3, 0, 1, 0}, false, {}, 0},
        {"wider again", {0xFE, 0xFF, 0xFF, 0xFF, 6, 0, 2, 0, 1, 0}, true, {0xFFFFFFFE, 0xFFFFFFFF, 1, 2, 3}, 1},
        {"empty", {0}, true, {}, 0},
    };
    QVRecvBook book(1, false);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        std::string failure;
        EXPECT_EQ(QVRecvBook::decode(step.bytes, book, &failure), step.accepted);
        EXPECT_EQ(failure.empty(), step.accepted);
        EXPECT_EQ(numbersOf(book), step.numbers);
        EXPECT_EQ(book.numberOfLostPackets(), step.lost);
        if (step.accepted && !step.numbers.empty()) {
            EXPECT_EQ(bytesOf(*book.writeData()), step.bytes);
            const auto fresh = decode(step.bytes);
            ASSERT_NE(fresh, nullptr);
            EXPECT_TRUE(*fresh == book);
        }
    }
}

// A book is encoded into the caller's buffer only when it fits; it says how much it needs.
TEST(QVRecvBookTest, EncodingIntoABufferNeverWritesPastIt) {
    auto book = bookWith({0, 1, 2, 5, 6, 9});
    const Bytes expected{0, 0, 0, 0, 10, 0, 3, 0, 2, 0, 7, 0, 2, 0};
    for (size_t room : {size_t(0), size_t(6), expected.size() - 1, expected.size(), expected.size() + 5}) {
        SCOPED_TRACE(room);
        Bytes buffer(room + 4, 0xAA);
        const uint64_t length = book->encode(std::span<uint8_t>(buffer.data(), room));
        EXPECT_EQ(length, expected.size());
        const bool fits = room >= expected.size();
        if (fits) {
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
        }
        EXPECT_TRUE(std::all_of(buffer.begin() + (fits ? long(expected.size()) : 0), buffer.end(),
                                [](uint8_t b) { return b == 0xAA; }));
    }
    uint8_t one = 0xAA;
    EXPECT_EQ(QVRecvBook().encode(std::span<uint8_t>(&one, 1)), 1u);
    EXPECT_EQ(one, 0);
    LogCapture log;
    uint8_t buffer[16];
    EXPECT_EQ(bookWith({10, 10 + 40000})->encode(buffer), 0u);
    EXPECT_FALSE(log.empty());
}

// Records a packet of the given messages as the transmitter does just before sending it.
struct SentMessage {
    uint32_t ID;
    uint8_t channel, type;
};

void recordPacket(QVSentBook& book, uint32_t number, std::initializer_list<SentMessage> messages, uint64_t length = 100) {
    auto packet = QVWriteData::writeDataWithLength(length - 4);
    std::atomic<int32_t> counter{static_cast<int32_t>(number - 1)};
    ASSERT_TRUE(packet->makePacket(&counter));
    for (const SentMessage& m : messages) {
        auto message = QVWriteData::writeDataWithBytesLength("m", 1);
        message->setID(m.ID);
        message->makeMessageForChannelType(m.channel, m.type);
        book.addMessagePacket(*message, packet.get());
    }
}

TEST(QVSentBookTest, EntriesOfASentPacket) {
    QVSentBook book(100);
    uint64_t capacity = 4;
    QVMessageSentInfo entries[4];
    EXPECT_FALSE(book.getMessageEntriesCapacityForPacketSeqNumberPacketSentEntry(entries, &capacity, 1, nullptr));
    recordPacket(book, 1, {{10, 6, 0}, {11, 5, 2}}, 300);
    recordPacket(book, 2, {{12, 6, 1}});
    capacity = 4;
    QVPacketSentEntry packet;
    ASSERT_TRUE(book.getMessageEntriesCapacityForPacketSeqNumberPacketSentEntry(entries, &capacity, 1, &packet));
    ASSERT_EQ(capacity, 2u);
    EXPECT_EQ(QVStringFromMessageSentInfo(entries[1]), "{ pk#:1, ID:11, ch:5, t:2 }");
    EXPECT_EQ(packet.length, 300);
    EXPECT_EQ(packet.messageCount, 2u);
    capacity = 1;
    LogCapture log;
    ASSERT_TRUE(book.getMessageEntriesCapacityForPacketSeqNumberPacketSentEntry(entries, &capacity, 1, nullptr));
    EXPECT_EQ(capacity, 1u);
    EXPECT_TRUE(log.contains("foundCount (1) >= *capacity (1)"));
    EXPECT_TRUE(log.contains("found 1 expected 2"));
    EXPECT_EQ(book.memorySize(), 4800u);
}

TEST(QVSentBookTest, DeliveredBytesSkipMissingPackets) {
    QVSentBook book(100);
    for (uint32_t n = 1; n <= 10; ++n) recordPacket(book, n, {{n, 6, 0}}, 100 + n);
    const QVRange missing[] = {{4, 2}};
    EXPECT_EQ(book.dataLengthForPacketsInRangeMissingRangesMissingRangesCount({1, 10}, missing, 1),
              101u + 102 + 103 + 106 + 107 + 108 + 109 + 110);
    EXPECT_EQ(book.dataLengthForPacketsInRangeMissingRangesMissingRangesCount({5, 0}, missing, 1), 0u);
    LogCapture log;
    EXPECT_EQ(book.dataLengthForPacketsInRangeMissingRangesMissingRangesCount({9, 5}, nullptr, 0), 109u + 110);
    EXPECT_TRUE(log.contains("Cannot find sent packet (#11) in book range [-90 , 10]"));
}

TEST(QVSentBookTest, LostSegmentsResolveToTheirMessage) {
    QVSentBook book(100);
    recordPacket(book, 1, {{1, 5, 0}});
    recordPacket(book, 2, {{2, 5, 0}, {3, 6, 4}});  // 3 is the head of a message cut twice
    recordPacket(book, 3, {{3, 1, 0}});
    recordPacket(book, 4, {{3, 1, 1}, {4, 5, 0}});
    recordPacket(book, 5, {{5, 5, 0}});
    // The peer lost packets 2 to 4.
    auto peer = bookWith({1, 5});
    QVMessageSentInfo raw[10];
    uint64_t count = 10;
    book.getRawLostMessageSentInfoCountFromRecvBook(raw, &count, *peer);
    EXPECT_EQ(count, 5u);
    QVMessageSentInfo lost[10];
    count = 10;
    book.getLostMessagesCountFromRecvBook(lost, &count, *peer);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(QVStringFromMessageSentInfo(lost[0]), "{ pk#:2, ID:2, ch:5, t:0 }");
    EXPECT_EQ(QVStringFromMessageSentInfo(lost[1]), "{ pk#:2, ID:3, ch:6, t:4 }");
    EXPECT_EQ(QVStringFromMessageSentInfo(lost[2]), "{ pk#:4, ID:4, ch:5, t:0 }");
}

TEST(QVSentBookTest, SameIDOnAnotherChannelIsReportedToo) {
    QVSentBook book(100);
    recordPacket(book, 1, {{1, 5, 0}});
    recordPacket(book, 2, {{7, 6, 0}, {7, 5, 1}});
    recordPacket(book, 3, {{8, 5, 1}});
    auto peer = bookWith({1, 3});
    QVMessageSentInfo lost[10];
    uint64_t count = 10;
    book.getLostMessagesCountFromRecvBook(lost, &count, *peer);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(lost[0].channel, 6);
    EXPECT_EQ(lost[1].channel, 5);
}

TEST(QVSentBookTest, SegmentWhoseHeadIsGoneKeepsItsEntry) {
    QVSentBook book(100);
    recordPacket(book, 1, {{1, 5, 0}});
    recordPacket(book, 2, {{2, 6, 0}});
    recordPacket(book, 3, {{9, 1, 0}});  // claims a head in packet 2 with another ID
    recordPacket(book, 4, {{4, 5, 0}});
    auto peer = bookWith({1, 2, 4});
    QVMessageSentInfo lost[4];
    uint64_t count = 4;
    LogCapture log;
    book.getLostMessagesCountFromRecvBook(lost, &count, *peer);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(lost[0].channel, 1);
    EXPECT_TRUE(log.contains("MessageHead (ID:2) doesn't match segment (ID:9)"));
}

TEST(QVSentBookTest, OverwrittenPacketsContributeNothing) {
    QVSentBook book(60000);
    for (uint32_t n = 1; n <= 60002; ++n) recordPacket(book, n, {{n, 5, 0}});
    auto peer = bookWith({0, 2, 60002});
    QVMessageSentInfo lost[10];
    uint64_t count = 1;
    LogCapture log;
    book.getLostMessagesCountFromRecvBook(lost, &count, *peer);
    EXPECT_EQ(count, 1u);  // the caller's capacity
    EXPECT_TRUE(log.contains("Cannot find sent packet (#1) in book range [2 , 60002]"));
    EXPECT_EQ(lost[0].packetSeqNumber, 3u);
}

TEST(QVSentBookTest, NumbersNeverSentCostOneLogLine) {
    QVSentBook book(100);
    for (uint32_t n = 1; n <= 10; ++n) recordPacket(book, n, {{n, 5, 0}});
    auto peer = bookWith({0, 30000});
    QVMessageSentInfo lost[20];
    uint64_t count = 20;
    LogCapture log;
    book.getLostMessagesCountFromRecvBook(lost, &count, *peer);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(QVCrashReporterLogLines().size(), 1u);
    EXPECT_TRUE(log.contains("Cannot find sent packet (#11) in book range [-90 , 10]"));
}

TEST(QVSentBookTest, LostWalkStopsAtTheListCap) {
    QVSentBook book(60000);
    for (uint32_t n = 1; n <= 30000; ++n) recordPacket(book, n, {{n, 5, 0}});
    auto peer = bookWith({0, 30000});
    std::vector<QVMessageSentInfo> lost(2000);
    uint64_t count = lost.size();
    LogCapture log;
    book.getLostMessagesCountFromRecvBook(lost.data(), &count, *peer);
    EXPECT_EQ(count, QVSentBookLostEntriesCapacity);
    EXPECT_EQ(lost[999].ID, 1000u);
    EXPECT_TRUE(log.empty());
}

}  // namespace

namespace {

// The receive thread adds numbers while the pulse thread encodes and clears; the transmitter
// records packets while the receive thread looks up losses.
TEST(QVBookConcurrencyTest, BooksAreSharedBetweenThreads) {
    auto recvBook = QVRecvBook::bookWithCapacityZeroBased(30000, true);
    QVSentBook sentBook(60000);
    auto peer = bookWith({0, 3000});
    std::thread receiver([&] {
        for (uint32_t n = 1; n <= 3000; ++n) recvBook->addPacketSeqNumber(n % 7 == 0 ? n + 1 : n);
    });
    std::thread transmitter([&] {
        for (uint32_t n = 1; n <= 3000; ++n) recordPacket(sentBook, n, {{n, 6, 0}});
    });
    for (int i = 0; i < 200; ++i) {
        if (auto encoded = recvBook->writeData(); encoded && encoded->length() >= 2001) recvBook->clear();
        QVMessageSentInfo lost[100];
        uint64_t count = 100;
        sentBook.getLostMessagesCountFromRecvBook(lost, &count, *peer);
        for (uint64_t k = 1; k < count; ++k) EXPECT_LT(lost[k - 1].packetSeqNumber, lost[k].packetSeqNumber);
    }
    receiver.join();
    transmitter.join();
    EXPECT_EQ(recvBook->ack(), 3000u);
    EXPECT_EQ(sentBook.lastPacketSeqNumber(), 3000u);
    const auto numbers = numbersOf(*recvBook);
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
}

}  // namespace

// Packet numbers wrap at 2^32: both books keep working across the wrap.
TEST(QVBookWrapTest, BooksWorkAcrossTheWrap) {
    QVRecvBook received(100, false);
    for (uint32_t n : {0xFFFFFFFEu, 0xFFFFFFFFu, 0u, 2u, 3u}) received.addPacketSeqNumber(n);
    received.addPacketSeqNumber(0xFFFFFFF0u);  // before the newest: ignored
    EXPECT_EQ(numbersOf(received), (std::vector<uint32_t>{0xFFFFFFFE, 0xFFFFFFFF, 0, 2, 3}));
    EXPECT_EQ(received.numberOfLostPackets(), 1);
    EXPECT_EQ(received.indexForPacketSeqNumber(2), 3);
    EXPECT_EQ(bytesOf(*received.writeData()), (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 6, 0, 3, 0, 1, 0}));
    EXPECT_TRUE(received.trimFromPacketSeqNumber(0xFFFFFFFFu));  // 0 is kept: it becomes the base
    EXPECT_EQ(numbersOf(received), (std::vector<uint32_t>{0, 2, 3}));
    const uint32_t ack = 2;
    EXPECT_TRUE(received.trimWithAck(&ack));
    EXPECT_EQ(numbersOf(received), (std::vector<uint32_t>{2, 3}));

    QVSentBook sent(100);
    for (uint32_t n = 0xFFFFFFFCu; n != 4; ++n) recordPacket(sent, n, {{n, 6, 0}}, 100 + (n & 0xF));
    const QVRange missing[] = {{0xFFFFFFFFu, 2}};  // 0xFFFFFFFF and 0
    EXPECT_EQ(sent.dataLengthForPacketsInRangeMissingRangesMissingRangesCount({0xFFFFFFFEu, 5}, missing, 1),
              114u + 101 + 102);
    auto peer = decode({0xFE, 0xFF, 0xFF, 0xFF, 5, 0, 1, 0, 2, 0});
    ASSERT_NE(peer, nullptr);
    QVMessageSentInfo lost[8];
    uint64_t count = 8;
    sent.getLostMessagesCountFromRecvBook(lost, &count, *peer);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(lost[0].ID, 0xFFFFFFFFu);
    EXPECT_EQ(lost[1].ID, 0u);
}
