#include <Platform/Security/Security.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace Platform::Security;

std::span<const uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

template <size_t N>
std::string hex(const std::array<uint8_t, N>& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(SecurityDigest, KnownValues) {
    const std::string million(1000000, 'a');
    const struct {
        std::string input;
        const char* sha1;
        const char* md5;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d", "900150983cd24fb0d6963f7d28e17f72"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1", "8215ef0796a20bcaaae116d3876c664a"},
        {million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f", "7707d6ae4e027c70eea2a935c2296f21"},
        {std::string("a\0b", 3), "4a3dec2d1f8245280855c42db0ee4239f917fdb8", "70350f6027bce3713f6b76473084309b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 16));
        EXPECT_EQ(hex(sha1(bytes(c.input))), c.sha1);
        EXPECT_EQ(hex(md5(bytes(c.input))), c.md5);
    }
}

TEST(SecurityRandom, FillsTheWholeBufferWithFreshBytes) {
    // An odd size, so a fill that stops at a word or block boundary shows.
    constexpr size_t kSize = 4099;
    std::vector<uint8_t> first(kSize, 0);
    ASSERT_TRUE(randomBytes(first.data(), kSize));
    // A byte the generator skips keeps its sentinel every round; a written one does so by chance
    // with probability 2^-32 over four rounds.
    std::vector<int> keptSentinel(kSize, 0);
    const uint8_t sentinels[] = {0x00, 0xFF, 0x5A, 0xA5};
    for (uint8_t sentinel : sentinels) {
        std::vector<uint8_t> buffer(kSize, sentinel);
        ASSERT_TRUE(randomBytes(buffer.data(), kSize));
        for (size_t i = 0; i < kSize; ++i) keptSentinel[i] += buffer[i] == sentinel;
        EXPECT_NE(buffer, first);
    }
    for (size_t i = 0; i < kSize; ++i) ASSERT_LT(keptSentinel[i], 4) << "byte " << i << " never written";
}

TEST(SecurityRandom, EmptyAndNullRequests) {
    EXPECT_TRUE(randomBytes(nullptr, 0));
    EXPECT_FALSE(randomBytes(nullptr, 16));
}

}  // namespace
