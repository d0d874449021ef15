#include <CorvexFoundation/QVCompress.h>
#include <CorvexFoundation/QVCrashReporterLog.h>

#include <FastLZ/fastlz.h>

#include <gtest/gtest.h>

#include <random>

namespace {

std::vector<uint8_t> sample(size_t n, bool compressible) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(static_cast<unsigned>(n));
    for (size_t i = 0; i < n; ++i) v[i] = compressible ? static_cast<uint8_t>("screen tile "[i % 12] + (i / 4096)) : static_cast<uint8_t>(rng());
    return v;
}

TEST(QVCompress, RoundTripsUpToTheLimit) {
    for (size_t n : {size_t{1}, size_t{10}, size_t{1000}, size_t{65535}, size_t{65536}}) {
        for (bool compressible : {true, false}) {
            auto input = sample(n, compressible);
            auto block = QVCompress(input);
            ASSERT_FALSE(block.empty()) << n;
            EXPECT_LE(block.size(), fastlz_bound(n));
            // The block is exactly FastLZ's level-1 output, nothing added.
            std::vector<uint8_t> direct(fastlz_bound(n));
            direct.resize(static_cast<size_t>(fastlz_compress_level(1, input.data(), static_cast<int>(n), direct.data())));
            EXPECT_EQ(block, direct);
            auto back = QVDecompress(block);
            ASSERT_TRUE(back.has_value()) << n;
            EXPECT_EQ(*back, input);
        }
    }
}

TEST(QVCompress, BufferIsFastLZWorstCase) {
    EXPECT_EQ(fastlz_bound(10), 66u);
    EXPECT_EQ(fastlz_bound(62), 66u);
    EXPECT_EQ(fastlz_bound(1000), 1050u);
    EXPECT_EQ(fastlz_bound(1001), 1052u);
}

TEST(QVCompress, RefusesInputsNoReceiverCanDecompress) {
    QVCrashReporterLogClear();
    EXPECT_TRUE(QVCompress(sample(65537, true)).empty());
    EXPECT_TRUE(QVCompress(sample(66000, true)).empty());
    auto lines = QVCrashReporterLogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("QVCompress: 66000 bytes exceed the 65536 a receiver can decompress"), std::string::npos);
}

TEST(QVCompress, DecompressRejectsBadBlocks) {
    // A level-2 block of 66,000 bytes is valid FastLZ but too large for the receiver's buffer.
    auto big = sample(66000, true);
    std::vector<uint8_t> level2(fastlz_bound(big.size()));
    level2.resize(static_cast<size_t>(fastlz_compress_level(2, big.data(), static_cast<int>(big.size()), level2.data())));

    auto small = sample(500, true);
    std::vector<uint8_t> small2(fastlz_bound(small.size()));
    small2.resize(static_cast<size_t>(fastlz_compress_level(2, small.data(), 500, small2.data())));
    auto decoded = QVDecompress(small2);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, small);  // level-2 blocks decode too

    auto valid = QVCompress(small);
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        level2,
        std::vector<uint8_t>(valid.begin(), valid.begin() + static_cast<long>(valid.size() / 2)),
        {0x20, 0xFF, 0xFF},  // match before the start of the output
    };
    for (const auto& b : bad) EXPECT_FALSE(QVDecompress(b).has_value()) << b.size();
    EXPECT_TRUE(QVCompress({}).empty());
}

}  // namespace
