#include <CorvexFoundation/QVPack.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(QVPack, ExactBytesAndRoundTrips) {
    uint8_t buf[16] = {};
    uint8_t* end;

    end = QVPacki8(buf, 0xA5);
    EXPECT_EQ(end, buf + 1);
    EXPECT_EQ(std::vector<uint8_t>(buf, end), (std::vector<uint8_t>{0xA5}));

    end = QVPacki16(buf, 0x1234);
    EXPECT_EQ(end, buf + 2);
    EXPECT_EQ(std::vector<uint8_t>(buf, end), (std::vector<uint8_t>{0x34, 0x12}));

    end = QVPacki32(buf, 0x89ABCDEF);
    EXPECT_EQ(end, buf + 4);
    EXPECT_EQ(std::vector<uint8_t>(buf, end), (std::vector<uint8_t>{0xEF, 0xCD, 0xAB, 0x89}));

    end = QVPacki64(buf, 0x0102030405060788ULL);
    EXPECT_EQ(end, buf + 8);
    EXPECT_EQ(std::vector<uint8_t>(buf, end), (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88}));

    // Back to back, each unpacker returns exactly what its packer was given.
    uint8_t* p = buf;
    p = QVPacki8(p, 0xFE);
    p = QVPacki16(p, 0xFFFE);
    p = QVPacki32(p, 0x80000001);
    ASSERT_EQ(p, buf + 7);
    uint8_t v8;
    uint16_t v16;
    uint32_t v32;
    const uint8_t* q = QVUnpacki8(buf, &v8);
    q = QVUnpacki16(q, &v16);
    q = QVUnpacki32(q, &v32);
    EXPECT_EQ(q, buf + 7);
    EXPECT_EQ(v8, 0xFE);
    EXPECT_EQ(v16, 0xFFFE);
    EXPECT_EQ(v32, 0x80000001u);

    for (uint64_t value : {uint64_t{0}, uint64_t{1}, uint64_t{0x8000000000000000ULL}, uint64_t{0xFEDCBA9876543210ULL}, uint64_t{UINT64_MAX}}) {
        uint64_t back = 0;
        QVPacki64(buf + 3, value);
        EXPECT_EQ(QVUnpacki64(buf + 3, &back), buf + 11);
        EXPECT_EQ(back, value);
    }
}

}  // namespace
