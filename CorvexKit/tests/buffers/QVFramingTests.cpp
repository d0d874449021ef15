#include "LogCapture.h"
#include "TestBytes.h"

#include <CorvexKit/QVMessageInfo.h>
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVWriteData.h>

#include <gtest/gtest.h>


namespace {


TEST(QVFramingTest, MessageAndFirstPacketExactBytes) {
    const Bytes payload = sequence(10, 0xA0);
    auto message = QVWriteData::writeDataWithBytesLength(payload.data(), payload.size());
    ASSERT_TRUE(message->makeMessageForChannelType(QVChannelVideo, 0));
    Bytes expected{6, 0, 10, 0};
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(bytesOf(*message), expected);

    std::atomic<int32_t> counter{0};
    ASSERT_TRUE(message->makePacket(&counter));
    expected.insert(expected.begin(), {1, 0, 0, 0});
    EXPECT_EQ(bytesOf(*message), expected);
    EXPECT_EQ(message->packetInfo().sequenceNumber, 1u);
    EXPECT_EQ(counter.load(), 1);

    LogCapture log;
    EXPECT_FALSE(message->makePacket(&counter));
    EXPECT_TRUE(log.contains("packet already finalized"));
    EXPECT_EQ(bytesOf(*message), expected);
}

TEST(QVFramingTest, ChannelLimitAndConsumedRefusals) {
    auto ok = QVWriteData::writeDataWithBytesLength("x", 1);
    EXPECT_TRUE(ok->makeMessageForChannelType(14, 3));
    LogCapture log;
    auto bad = QVWriteData::writeDataWithBytesLength("x", 1);
    EXPECT_FALSE(bad->makeMessageForChannelType(15, 0));
    EXPECT_TRUE(log.contains("invalid channel, given 15"));
    EXPECT_EQ(bad->headerLength(), 0u);
    bad->markAsConsumed();
    EXPECT_FALSE(bad->makeMessageForChannelType(2, 0));
    std::atomic<int32_t> counter{0};
    EXPECT_FALSE(bad->makePacket(&counter));
    EXPECT_EQ(log.count("writedata consumed already"), 2);
    EXPECT_EQ(counter.load(), 0);
}

TEST(QVFramingTest, SegmentAndChildrenWrapping) {
    auto segment = QVWriteData::writeDataWithBytesLength("abc", 3);
    ASSERT_TRUE(segment->makeMessageSegment(2));
    EXPECT_EQ(bytesOf(*segment), (Bytes{1, 2, 3, 0, 'a', 'b', 'c'}));

    auto first = QVWriteData::writeDataWithBytesLength("A", 1);
    first->makeMessageForChannelType(0, 1);
    auto second = QVWriteData::writeDataWithBytesLength("BC", 2);
    second->makeMessageForChannelType(0, 2);
    auto parent = QVWriteData::messageForChannelTypeMessages(0, 7, {first, second});
    EXPECT_EQ(bytesOf(*parent), (Bytes{0, 7, 11, 0, 0, 1, 1, 0, 'A', 0, 2, 2, 0, 'B', 'C'}));

    auto readParent = QVReadData::readDataWithWriteData(*parent);
    ASSERT_TRUE(readParent->parseMessage());
    EXPECT_EQ(readParent->messageInfo().type, 7);
    auto child = readParent->childMessage();
    EXPECT_EQ(child->messageInfo().type, 1);
    EXPECT_EQ(bytesOf(*child), (Bytes{'A'}));
    auto next = child->nextMessage();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->messageInfo().type, 2);
    EXPECT_EQ(next->messageInfo().index, 1u);
    EXPECT_EQ(bytesOf(*next), (Bytes{'B', 'C'}));
    EXPECT_EQ(next->nextMessage(), nullptr);
}

TEST(QVFramingTest, ChildOfTooShortPayloadIsEmpty) {
    Bytes bytes{0, 7, 2, 0, 9, 9};
    auto parent = view(bytes);
    ASSERT_TRUE(parent->parseMessage());
    LogCapture log;
    auto child = parent->childMessage();
    EXPECT_EQ(child->messageInfo().channel, 0);
    EXPECT_EQ(child->messageInfo().type, 0);
    EXPECT_TRUE(log.contains("Failed to read message header"));
    // A partly consumed payload: the child never reaches past the bytes that remain.
    Bytes longer{0, 7, 6, 0, 0, 3, 1, 0, 'z', 0};
    auto consumed = view(longer);
    ASSERT_TRUE(consumed->parseMessage());
    consumed->consume8();
    auto shifted = consumed->childMessage();
    EXPECT_LE(shifted->bytes() + shifted->length(), longer.data() + longer.size());
}

TEST(QVFramingTest, ParseHeaderCases) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool ok;
        uint8_t channel, type;
        uint16_t declared, present;
        uint64_t nextOffset;  // 0: no next
        uint64_t nextLength;
    };
    const Case cases[] = {
        {"too short", {6, 0, 1}, false, 0, 0, 0, 0, 0, 0},
        {"length 0", {6, 1, 0, 0}, true, 6, 1, 0, 0, 0, 0},
        {"exact", {5, 2, 2, 0, 'a', 'b'}, true, 5, 2, 2, 2, 0, 0},
        {"trailing bytes", {5, 2, 1, 0, 'a', 1, 2, 3}, true, 5, 2, 1, 1, 5, 3},
        {"cut message", {6, 0, 100, 0, 1, 2, 3}, true, 6, 0, 100, 3, 0, 0},
        {"channel 15", {15, 0, 1, 0, 'a'}, true, 15, 0, 1, 1, 0, 0},
        {"channel 16", {16, 9, 1, 0, 'a'}, true, 16, 9, 1, 1, 0, 0},
        {"little-endian length", {2, 0, 0x01, 0x01}, true, 2, 0, 257, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVMessageInfo info;
        info.index = 42;
        ASSERT_EQ(QVReadData::getMessageInfoFromBytesLength(&info, c.bytes.data(), c.bytes.size()), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(info.channel, c.channel);
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.payloadHeaderLength, c.declared);
        EXPECT_EQ(info.payloadLength, c.present);
        EXPECT_EQ(info.payload, c.bytes.data() + 4);
        EXPECT_EQ(info.next, c.nextOffset ? c.bytes.data() + c.nextOffset : nullptr);
        EXPECT_EQ(info.nextLength, c.nextLength);
        EXPECT_EQ(info.index, 42u);
    }
}

TEST(QVFramingTest, CutMessageReportsOnlyItsPresentBytes) {
    Bytes bytes{6, 0, 100, 0};
    const Bytes present = sequence(60);
    bytes.insert(bytes.end(), present.begin(), present.end());
    auto message = view(bytes);
    ASSERT_TRUE(message->parseMessage());
    EXPECT_EQ(message->messageInfo().payloadHeaderLength, 100);
    EXPECT_EQ(message->length(), 60u);
    EXPECT_TRUE(message->isSegmented());
    EXPECT_FALSE(message->isSegmentTrailer());
    EXPECT_EQ(message->nextMessage(), nullptr);
}

TEST(QVFramingTest, PacketWalkIgnoresTrailingFragment) {
    Bytes packet{9, 0, 0, 0, 5, 1, 2, 0, 'h', 'i', 4, 2, 1, 0, '!', 7, 7, 7};
    auto first = view(packet);
    ASSERT_TRUE(first->parsePacket());
    ASSERT_TRUE(first->parseMessage());
    EXPECT_EQ(first->packetInfo().sequenceNumber, 9u);
    EXPECT_EQ(bytesOf(*first), (Bytes{'h', 'i'}));
    auto second = first->nextMessage();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->packetInfo().sequenceNumber, 9u);
    EXPECT_EQ(second->messageInfo().channel, 4);
    EXPECT_EQ(second->messageInfo().index, 1u);
    EXPECT_EQ(bytesOf(*second), (Bytes{'!'}));
    LogCapture log;
    EXPECT_EQ(second->nextMessage(), nullptr);
    EXPECT_TRUE(log.contains("We have some data next, but is not large enough for message"));
    EXPECT_TRUE(log.contains("_messageInfo.nextLength:3 < QVMessageHeaderLength:4"));

    Bytes shortPacket{1, 0, 0};
    EXPECT_FALSE(view(shortPacket)->parsePacket());
}

TEST(QVFramingTest, SegmentPredicates) {
    struct Case {
        Bytes bytes;
        bool head, trailer, segmented;
    };
    const Case cases[] = {
        {{1, 0, 9, 0, 1, 2}, true, true, true},
        {{1, 0, 2, 0, 1, 2}, false, true, true},
        {{6, 0, 9, 0, 1, 2}, false, false, true},
        {{6, 0, 2, 0, 1, 2}, false, false, false},
    };
    for (auto c : cases) {
        auto message = view(c.bytes);
        ASSERT_TRUE(message->parseMessage());
        EXPECT_EQ(message->isSegmentHead(), c.head);
        EXPECT_EQ(message->isSegmentTrailer(), c.trailer);
        EXPECT_EQ(message->isSegmented(), c.segmented);
    }
}

TEST(QVFramingTest, ComparePacketsAndMessageConstructor) {
    Bytes payload{1, 2, 3};
    auto a = QVReadData::messageWithBytesNoCopyLengthFreeWhenDonePacketSequenceNumberChannelType(payload.data(), 3, false,
                                                                                                 5, 9, 4);
    auto b = QVReadData::messageWithBytesNoCopyLengthFreeWhenDonePacketSequenceNumberChannelType(payload.data(), 3, false,
                                                                                                 UINT32_MAX, 9, 4);
    EXPECT_EQ(a->compareToPacket(*b), 5 - int64_t{UINT32_MAX});
    EXPECT_EQ(b->compareToPacket(*a), int64_t{UINT32_MAX} - 5);
    EXPECT_EQ(a->messageInfo().payloadHeaderLength, 3);
    EXPECT_EQ(a->messageInfo().channel, 9);
    EXPECT_EQ(a->messageInfo().type, 4);
    EXPECT_EQ(bytesOf(*a), payload);
}

TEST(QVFramingTest, WriteDataDescriptions) {
    auto segment = QVWriteData::writeDataWithBytesLength("ab", 2);
    segment->setID(7);
    segment->makeMessageSegment(3);
    EXPECT_NE(segment->description().find(" segment:3 ID:7>"), std::string::npos);
    auto message = QVWriteData::writeDataWithBytesLength("ab", 2);
    message->makeMessageForChannelType(5, 2);
    EXPECT_NE(message->description().find(" len:6 pk#:0 ch:5 t:2 ID:0>"), std::string::npos);
}

TEST(QVFramingTest, ChannelNamesAndRoles) {
    const std::pair<int, const char*> names[] = {
        {0, "QVChannelRoot"},      {1, "QVChannelMessageSegment"}, {2, "QVChannelAnalytics"},
        {3, "Unknonw:3"},          {4, "QVChannelRPC"},           {5, "QVChannelEvent"},
        {6, "QVChannelVideo"},     {7, "QVChannelPreferences"},   {8, "QVChannelDataTransfer"},
        {9, "QVChannelState"},     {10, "QVChannelConnectivity"}, {11, "QVChannelL10n"},
        {12, "Unknonw:12"},        {13, "QVChannelIcon"},         {14, "QVChannelNexel"},
        {15, "QVNumberOfChannels"}, {200, "Unknonw:200"},
    };
    for (const auto& [number, name] : names) EXPECT_EQ(QVNameForChannelNumber(static_cast<uint8_t>(number)), name);
    EXPECT_EQ(QVStringFromPeerRole(0), "QVPeerRoleUnspecified");
    EXPECT_EQ(QVStringFromPeerRole(1), "QVPeerRoleServer");
    EXPECT_EQ(QVStringFromPeerRole(2), "QVPeerRoleClient");
}

TEST(QVFramingTest, MessageInfoText) {
    QVMessageInfo info;
    info.channel = 6;
    info.type = 2;
    info.payloadHeaderLength = 10;
    info.payloadLength = 8;
    info.index = 3;
    info.nextLength = 0;
    const std::string text = QVStringFromMessageInfo(&info);
    EXPECT_EQ(text.rfind("QVMessageInfo (0x", 0), 0u);
    for (const char* line : {"): {\n\t channel:\t 6 \n\t type:\t 2 \n\t payloadHeaderLength:\t 10 \n"
                             "\t payloadLength:\t 8 \n\t payload:\t ",
                             "\t index:\t 3 \n\t next:\t ", "\t nextLength:\t 0 \n} \n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

}  // namespace
