#include "LogCapture.h"
#include "TestBytes.h"

#include <CorvexKit/QVBufferPool.h>
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVWriteData.h>
#include <CorvexFoundation/QVCompress.h>
#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/Clock.h>

#include <gtest/gtest.h>

#if defined(QV_BUFFER_POOL_POISONS) || defined(__SANITIZE_THREAD__)
#define QV_SANITIZER_HOOKS 1
#endif
#if defined(QV_SANITIZER_HOOKS)
// The sanitizer runtimes' allocation hooks (g++ ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#endif

#include <cstring>

namespace {

namespace Plist = Platform::Plist;

TEST(QVWriteDataTest, HeaderRoomTakesExactly32Bytes) {
    auto data = QVWriteData::writeDataWithBytesLength("ab", 2);
    const Bytes header = sequence(31, 100);
    ASSERT_TRUE(data->addHeaderLength(header.data(), header.size()));
    ASSERT_TRUE(data->addHeader8(7));
    EXPECT_EQ(data->headerLength(), 32u);
    LogCapture log;
    EXPECT_FALSE(data->addHeader8(9));
    EXPECT_TRUE(log.contains("Cannot addHeader of len:1 out space, current header size:32"));
    Bytes expected{7};
    expected.insert(expected.end(), header.begin(), header.end());
    expected.insert(expected.end(), {'a', 'b'});
    EXPECT_EQ(bytesOf(*data), expected);
}

TEST(QVWriteDataTest, HeadersGoInFrontInHostOrder) {
    auto data = QVWriteData::writeDataWithBytesLength("x", 1);
    ASSERT_TRUE(data->addHeader32(0x01020304));
    ASSERT_TRUE(data->addHeader16(0x0506));
    EXPECT_EQ(bytesOf(*data), (Bytes{0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 'x'}));
}

TEST(QVWriteDataTest, ConsumedDataRefusesHeaders) {
    auto data = QVWriteData::writeDataWithBytesLength("x", 1);
    data->markAsConsumed();
    LogCapture log;
    EXPECT_FALSE(data->addHeader8(1));
    EXPECT_TRUE(log.contains("Cannot add header to consumed data. Are you trying to send the same QVWriteData again?"));
    EXPECT_EQ(data->length(), 1u);
    EXPECT_NE(data->description().find("consumed>"), std::string::npos);
}

TEST(QVWriteDataTest, PayloadAppendRefusals) {
    struct Case {
        const char* name;
        std::shared_ptr<QVWriteData> data;
        uint64_t length;
        const char* message;
    };
    const Case cases[] = {
        {"zero length", QVWriteData::writeDataWithPayloadCapacity(4), 0, "length is 0"},
        {"fixed", QVWriteData::writeDataWithLength(4), 1, "WriteData is static. You need to use -initWithPayloadCapacity:"},
        {"beyond capacity", QVWriteData::writeDataWithPayloadCapacity(4), 5, "Out of mem bounds"},
    };
    const Bytes payload = sequence(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t before = c.data->length();
        LogCapture log;
        EXPECT_FALSE(c.data->addPayloadLength(payload.data(), c.length));
        EXPECT_TRUE(log.containsLine("Assertion failure: NO in addPayloadLength on line ", std::string(". ") + c.message));
        EXPECT_EQ(c.data->length(), before);
    }
}

TEST(QVWriteDataTest, GrowableAppendsUpToCapacity) {
    auto data = QVWriteData::writeDataWithPayloadCapacity(7);
    EXPECT_EQ(data->length(), 0u);
    EXPECT_TRUE(data->addPayload8(1));
    EXPECT_TRUE(data->addPayload16(0x0302));
    EXPECT_TRUE(data->addPayload32(0x07060504));
    EXPECT_FALSE(data->addPayload8(8));
    EXPECT_EQ(bytesOf(*data), (Bytes{1, 2, 3, 4, 5, 6, 7}));
}

TEST(QVWriteDataTest, EmptyWriteDataIsCreatedWithAnAssertion) {
    LogCapture log;
    auto data = QVWriteData::writeDataWithLength(0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->length(), 0u);
    EXPECT_TRUE(log.containsLine("Assertion failure: len > 0 in ", ". You tried to initialize an empty QVData!"));
}

TEST(QVWriteDataTest, ReadDataViewsTheSameBytesAndKeepsTheWriteDataAlive) {
    std::shared_ptr<QVReadData> view;
    const uint8_t* bytes = nullptr;
    {
        auto data = QVWriteData::writeDataWithBytesLength("hello", 5);
        data->addHeader8('>');
        bytes = data->bytes();
        view = data->readData();
    }
    EXPECT_EQ(view->bytes(), bytes);
    EXPECT_EQ(bytesOf(*view), (Bytes{'>', 'h', 'e', 'l', 'l', 'o'}));
}

TEST(QVReadDataTest, ConsumingReadersFailWithoutMovingTheHead) {
    const Bytes bytes{1, 2, 3};
    auto data = QVReadData::readDataWithBytesLength(bytes.data(), bytes.size());
    LogCapture log;
    EXPECT_EQ(data->consume32(), 4294967295u);
    EXPECT_TRUE(log.contains("Failed to consume uint32_t"));
    EXPECT_EQ(data->length(), 3u);
    EXPECT_EQ(data->consume16(), 0x0201);
    EXPECT_EQ(data->consume64(), UINT64_MAX);
    EXPECT_EQ(data->consumeFloat(), -1.0f);
    EXPECT_EQ(data->consumeDouble(), -1.0);
    EXPECT_EQ(data->consume8(), 3);
    EXPECT_EQ(data->consume8(), 255);
    EXPECT_EQ(data->consume16(), 65535);
    for (const char* text : {"Failed to consume uint64_t", "Failed to consume float", "Failed to consume double",
                             "Failed to consume uint8_t", "Failed to consume uint16_t"})
        EXPECT_TRUE(log.contains(text)) << text;
}

TEST(QVReadDataTest, ValuesAreReadInHostOrder) {
    Bytes bytes(4 + 8 + 4 + 8);
    const uint32_t a = 0xA1B2C3D4;
    const uint64_t b = 0x0102030405060708;
    const float c = 1.5f;
    const double d = -2.25;
    std::memcpy(&bytes[0], &a, 4);
    std::memcpy(&bytes[4], &b, 8);
    std::memcpy(&bytes[12], &c, 4);
    std::memcpy(&bytes[16], &d, 8);
    auto data = QVReadData::readDataWithBytesNoCopyLengthFreeWhenDone(bytes.data(), bytes.size(), false);
    EXPECT_EQ(data->consume32(), a);
    EXPECT_EQ(data->consume64(), b);
    EXPECT_EQ(data->consumeFloat(), c);
    EXPECT_EQ(data->consumeDouble(), d);
    EXPECT_EQ(data->length(), 0u);
}

TEST(QVReadDataTest, ConsumeAndCopyBytes) {
    const Bytes bytes = sequence(6);
    auto data = QVReadData::readDataWithBytesLength(bytes.data(), bytes.size());
    uint8_t out[4] = {};
    EXPECT_EQ(data->copyBytesDestinationConsume(4, out, false), out);
    EXPECT_EQ(data->length(), 6u);
    EXPECT_EQ(data->copyBytesDestinationConsume(4, out, true), out);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0, 1, 2, 3}));
    EXPECT_EQ(data->copyBytesDestinationConsume(3, out, true), nullptr);
    LogCapture log;
    EXPECT_EQ(data->consumeBytes(3), nullptr);
    EXPECT_TRUE(log.contains("consuming data out of memory boundaries"));
    const uint8_t* head = data->consumeBytes(2);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head[0], 4);
    EXPECT_EQ(data->length(), 0u);
}

TEST(QVReadDataTest, ReusableReadDataIsInvalidOutsideItsUse) {
    auto data = QVReadData::reusableReadData();
    LogCapture log;
    EXPECT_EQ(data->bytes(), nullptr);
    EXPECT_EQ(data->length(), 0u);
    EXPECT_TRUE(log.contains("Invalid memory, will return 0"));
    const Bytes bytes = sequence(5);
    data->reuseWithBytesLength(bytes.data(), bytes.size());
    EXPECT_EQ(bytesOf(*data), bytes);
    EXPECT_NE(data->description().find(" reusable>"), std::string::npos);
    data->invalidateMemory();
    EXPECT_EQ(data->length(), 0u);
    EXPECT_NE(data->description().find("invalid memory"), std::string::npos);
}

TEST(QVReadDataTest, CopyOwnsItsBytesAndCarriesTheHeaderValues) {
    Bytes buffer{5, 9, 3, 0, 'a', 'b', 'c'};
    auto message = QVReadData::readDataWithBytesNoCopyLengthFreeWhenDone(buffer.data(), buffer.size(), false);
    message->packetInfo().sequenceNumber = 77;
    ASSERT_TRUE(message->parseMessage());
    auto copy = message->copy();
    buffer.assign(buffer.size(), 0);
    EXPECT_EQ(bytesOf(*copy), (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(copy->packetInfo().sequenceNumber, 77u);
    EXPECT_EQ(copy->messageInfo().channel, 5);
    EXPECT_EQ(copy->messageInfo().type, 9);
    EXPECT_EQ(copy->messageInfo().payloadLength, 3);
    EXPECT_EQ(copy->messageInfo().payload, copy->bytes());
    EXPECT_EQ(copy->messageInfo().next, nullptr);
}

TEST(QVPayloadEncodingTest, PropertyListRoundTripsThroughCompressedBinaryForm) {
    Plist::Dictionary dictionary{{"name", Plist::Value("tablet")}, {"size", Plist::Value(int64_t{2048})},
                                 {"list", Plist::Value(Plist::Array{Plist::Value(true), Plist::Value(1.5)})}};
    const Plist::Value value(dictionary);
    auto data = QVWriteData::writeDataWithPropertyList(value);
    ASSERT_NE(data, nullptr);
    // The payload is exactly the compressed binary property list.
    auto serialized = Platform::Plist::writeBinary(value);
    ASSERT_TRUE(serialized);
    auto decompressed = QVDecompress(std::span<const uint8_t>(data->bytes(), data->length()));
    ASSERT_TRUE(decompressed);
    EXPECT_EQ(*decompressed, *serialized);
    auto read = QVReadData::readDataWithWriteData(*data)->propertyList();
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, value);
}

TEST(QVPayloadEncodingTest, SharedStringsDecodeWithinTheByteBound) {
    // The binary form stores a repeated string once; each use is counted when read.
    const std::string text(60000, 't');
    struct Case {
        size_t uses;
        bool read;
    };
    for (const Case& c : {Case{1, true}, Case{17, true}, Case{18, false}, Case{1000, false}}) {
        SCOPED_TRACE(c.uses);
        const Plist::Value value(Plist::Array(c.uses, Plist::Value(text)));
        auto data = QVWriteData::writeDataWithPropertyList(value);
        ASSERT_NE(data, nullptr);
        ASSERT_LT(data->length(), 8000u);
        LogCapture log;
        auto read = QVReadData::readDataWithWriteData(*data)->propertyList();
        EXPECT_EQ(read.has_value(), c.read);
        if (c.read) EXPECT_EQ(*read, value);
        else EXPECT_TRUE(log.containsLine("more bytes than the limit", ""));
    }
}

TEST(QVPayloadEncodingTest, PropertyListFailures) {
    {
        LogCapture log;
        const Bytes garbage{0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        EXPECT_FALSE(QVReadData::readDataWithBytesLength(garbage.data(), garbage.size())->propertyList());
        EXPECT_TRUE(log.contains("QVDecompress failed"));
    }
    {
        const std::string text = "not a property list at all";
        auto compressed = QVCompress(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        LogCapture log;
        EXPECT_FALSE(QVReadData::readDataWithBytesLength(compressed.data(), compressed.size())->propertyList());
        EXPECT_TRUE(log.containsLine("Failed to read plist: ", ""));
    }
    {
        // A serialised form above 65,536 bytes is refused when written, and a block that
        // decodes to more than that is refused when read.
        const Plist::Value big(Plist::Data(70000, 0x41));
        LogCapture log;
        EXPECT_EQ(QVWriteData::writeDataWithPropertyList(big), nullptr);
        EXPECT_TRUE(log.contains("QVCompress failed"));
        auto serialized = Platform::Plist::writeBinary(big);
        ASSERT_TRUE(serialized);
        auto block = QVWriteData::writeDataWithData(*serialized)->compressedWriteDataWithLevel(1);
        ASSERT_NE(block, nullptr);
        auto payload = QVReadData::readDataWithWriteData(*block);
        payload->consume32();
        EXPECT_FALSE(payload->propertyList());
        EXPECT_TRUE(log.contains("QVDecompress failed"));
    }
}

TEST(QVPayloadEncodingTest, JSONIsCompactUncompressedText) {
    const Plist::Value value(Plist::Dictionary{{"a", Plist::Value(int64_t{1})},
                                               {"b", Plist::Value(Plist::Array{Plist::Value("x"), Plist::Value(false)})}});
    auto data = QVWriteData::writeDataWithJSON(value);
    ASSERT_NE(data, nullptr);
    const std::string text(reinterpret_cast<const char*>(data->bytes()), data->length());
    EXPECT_EQ(text, R"({"a":1,"b":["x",false]})");
    auto read = QVReadData::readDataWithWriteData(*data)->json();
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, value);
}

TEST(QVPayloadEncodingTest, JSONFailures) {
    LogCapture log;
    EXPECT_EQ(QVWriteData::writeDataWithJSON(Plist::Value(Plist::Data{1, 2})), nullptr);
    EXPECT_TRUE(log.containsLine("dataWithJSONObject failed: ", ""));
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    for (const std::string& text : {std::string("{\"a\":"), std::string("null"), std::string("[1,null]"), deep,
                                    std::string("{} trailing")}) {
        auto data = QVReadData::readDataWithBytesLength(text.data(), text.size());
        EXPECT_FALSE(data->json()) << text;
    }
}

// Nesting is limited to 128 levels, counted over arrays and objects alike.
TEST(QVPayloadEncodingTest, JSONNestingStopsAt128Levels) {
    auto nested = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i) text += i % 2 ? "{\"k\":" : "[";
        text += "1";
        for (int i = levels - 1; i >= 0; --i) text += i % 2 ? "}" : "]";
        return text;
    };
    for (const auto& [levels, accepted] : {std::pair{127, true}, {128, true}, {129, false}, {5000, false}}) {
        const std::string text = nested(levels);
        EXPECT_EQ(QVReadData::readDataWithBytesLength(text.data(), text.size())->json().has_value(), accepted) << levels;
    }
}

TEST(QVPayloadEncodingTest, CompressedDataNeedsSixteenBytes) {
    LogCapture log;
    const Bytes fifteen = sequence(15), sixteen = sequence(16);
    EXPECT_EQ(QVWriteData::writeDataWithBytesLength(fifteen.data(), 15)->compressedWriteData(), nullptr);
    EXPECT_TRUE(log.contains("data is too small to be compressed"));
    auto compressed = QVWriteData::writeDataWithBytesLength(sixteen.data(), 16)->compressedWriteData();
    ASSERT_NE(compressed, nullptr);
    EXPECT_EQ(Bytes(compressed->bytes(), compressed->bytes() + 4), (Bytes{16, 0, 0, 0}));
    EXPECT_EQ(compressed->headerLength(), 4u);
}

TEST(QVPayloadEncodingTest, CompressedDataRoundTrips) {
    for (size_t size : {16u, 100u, 5000u, 60000u}) {
        Bytes source(size);
        for (size_t i = 0; i < size; ++i) source[i] = static_cast<uint8_t>((i * 7) % 13 + (i / 100));
        auto data = QVWriteData::writeDataWithBytesLength(source.data(), source.size());
        data->addHeader16(0xBEEF);  // headers already put in front are part of what is compressed
        auto compressed = data->compressedWriteData();
        ASSERT_NE(compressed, nullptr) << size;
        auto read = QVReadData::readDataWithWriteData(*compressed)->uncompressedReadData();
        ASSERT_NE(read, nullptr) << size;
        Bytes expected{0xEF, 0xBE};
        expected.insert(expected.end(), source.begin(), source.end());
        EXPECT_EQ(bytesOf(*read), expected) << size;
    }
}

TEST(QVPayloadEncodingTest, MalformedCompressedDataIsRefused) {
    const Bytes source(4000, 0x5A);
    auto good = QVWriteData::writeDataWithBytesLength(source.data(), source.size())->compressedWriteData();
    ASSERT_NE(good, nullptr);
    const Bytes valid = bytesOf(*good);
    auto withLength = [&](uint32_t declared) {
        Bytes bytes = valid;
        std::memcpy(bytes.data(), &declared, 4);
        return bytes;
    };
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes corrupt = valid;
    corrupt[4] = 0xE0;  // a back reference before the start
    const Case cases[] = {
        {"empty", {}},
        {"length only", {16, 0, 0, 0}},
        {"declared zero", withLength(0)},
        {"declared above decompressed", withLength(4001)},
        {"declared below decompressed", withLength(3999)},
        {"declared beyond cap", withLength(static_cast<uint32_t>(QVCompressedDataMaxLength + 1))},
        {"declared beyond what the block holds", withLength(static_cast<uint32_t>(QVCompressedDataMaxLength))},
        {"declared all bits", withLength(UINT32_MAX)},
        {"corrupt block", corrupt},
        {"cut block", Bytes(valid.begin(), valid.begin() + static_cast<long>(valid.size() / 2))},
    };
    for (const Case& c : cases) {
        auto data = QVReadData::readDataWithBytesLength(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(data->uncompressedReadData(), nullptr) << c.name;
    }
}

// The most compressible inputs still decode: the bound on what a block can hold is not too tight.
TEST(QVPayloadEncodingTest, HighlyCompressibleDataRoundTripsAtBothLevels) {
    for (const auto& [level, size] : {std::pair{1, 1u << 20}, {2, 4u << 20}}) {
        const Bytes zeros(size, 0);
        auto compressed = QVWriteData::writeDataWithBytesLength(zeros.data(), zeros.size())->compressedWriteDataWithLevel(level);
        ASSERT_NE(compressed, nullptr) << level;
        auto read = QVReadData::readDataWithWriteData(*compressed)->uncompressedReadData();
        ASSERT_NE(read, nullptr) << level;
        EXPECT_EQ(bytesOf(*read), zeros) << level;
    }
}

#if defined(QV_SANITIZER_HOOKS)
// Allocations of the watching thread only: other tests' threads may still be ending.
thread_local bool gWatchAllocations = false;
thread_local size_t gLargestAllocation = 0;

void recordAllocation(const volatile void*, size_t size) {
    if (gWatchAllocations && size > gLargestAllocation) gLargestAllocation = size;
}
void ignoreFree(const volatile void*) {}
#endif

// A few compressed bytes that declare 16 MiB are refused before anything of that size exists.
TEST(QVPayloadEncodingTest, SmallBlockDeclaringSixteenMebibytesAllocatesNothingLarge) {
#if defined(QV_SANITIZER_HOOKS)
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(recordAllocation, ignoreFree) != 0;
    ASSERT_TRUE(installed);
    const Bytes zeros(4000, 0);
    auto compressed = QVWriteData::writeDataWithBytesLength(zeros.data(), zeros.size())->compressedWriteData();
    ASSERT_NE(compressed, nullptr);
    Bytes bytes = bytesOf(*compressed);
    const uint32_t declared = QVCompressedDataMaxLength;
    std::memcpy(bytes.data(), &declared, 4);
    auto data = QVReadData::readDataWithBytesLength(bytes.data(), bytes.size());
    // A clock of its own opens a fresh window of the bounded log lines.
    Platform::Clock::setShared(std::make_shared<Platform::VirtualClock>());
    LogCapture log;
    gLargestAllocation = 0;
    gWatchAllocations = true;
    auto read = data->uncompressedReadData();
    gWatchAllocations = false;
    EXPECT_EQ(read, nullptr);
    EXPECT_LT(gLargestAllocation, size_t{64} << 10);
    EXPECT_TRUE(log.contains(QVStringWithFormat("uncompressed length %d beyond what %d compressed bytes hold", declared,
                                                bytes.size() - 4)));
    Platform::Clock::setShared(nullptr);
#else
    GTEST_SKIP() << "allocation hooks need a sanitizer build";
#endif
}

TEST(QVBufferPoolTest, FreedBlocksServeTheNextBufferOfTheirClassWithinTheBound) {
    QVBufferPool::Block first = QVBufferPool::acquire(1500);
    ASSERT_NE(first.bytes, nullptr);
    std::memset(first.bytes, 0xab, 1500);
    const uint64_t before = QVBufferPool::retainedBytes();
    QVBufferPool::release(first);
    EXPECT_EQ(QVBufferPool::retainedBytes(), before + 2048);
    QVBufferPool::Block second = QVBufferPool::acquire(1100);
    EXPECT_EQ(second.bytes, first.bytes);
    EXPECT_EQ(QVBufferPool::retainedBytes(), before);
    QVBufferPool::release(second);

    const QVBufferPool::Block large = QVBufferPool::acquire(QVBufferPool::maxPooledLength + 1);
    EXPECT_EQ(large.sizeClass, 0u);
    QVBufferPool::release(large);

    std::vector<QVBufferPool::Block> blocks;
    for (uint64_t held = 0; held <= QVBufferPool::maxRetainedBytes; held += QVBufferPool::maxPooledLength)
        blocks.push_back(QVBufferPool::acquire(QVBufferPool::maxPooledLength));
    for (const auto& block : blocks) QVBufferPool::release(block);
    EXPECT_LE(QVBufferPool::retainedBytes(), QVBufferPool::maxRetainedBytes);
}

// Under AddressSanitizer a pooled block ends where its buffer does, fresh or reused, although
// its size class is larger.
TEST(QVBufferPoolDeathTest, OverreadPastTheRequestedLengthIsCaught) {
#if defined(QV_BUFFER_POOL_POISONS)
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto overread = [](uint64_t length) {
        auto data = QVReadData::readDataWithBytesLength(sequence(static_cast<size_t>(length)).data(), length);
        volatile const uint8_t* bytes = data->bytes();
        return bytes[length];
    };
    for (int pass = 0; pass < 2; ++pass) {  // the second pass reuses the block the first released
        EXPECT_DEATH(overread(1500), "heap-buffer-overflow|use-after-poison") << pass;
        QVReadData::readDataWithBytesLength(sequence(2000).data(), 2000).reset();
    }
#else
    GTEST_SKIP() << "needs an AddressSanitizer build";
#endif
}

TEST(QVBufferPoolTest, ReusedMemoryKeepsEachBufferItsOwnLengthAndBounds) {
    const Bytes payload = sequence(1400);
    QVWriteData::writeDataWithBytesLength(payload.data(), payload.size()).reset();
    auto growable = QVWriteData::writeDataWithPayloadCapacity(1000);  // same class as the freed one
    LogCapture log;
    EXPECT_FALSE(growable->addPayloadLength(payload.data(), 1001));
    EXPECT_TRUE(log.contains("Out of mem bounds"));
    ASSERT_TRUE(growable->addPayloadLength(payload.data(), 1000));
    EXPECT_EQ(bytesOf(*growable), Bytes(payload.begin(), payload.begin() + 1000));
}

}  // namespace
