#include <FastLZ/fastlz.h>

#include "SampleData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using FastLZTest::Kind;
using FastLZTest::makeData;
using Bytes = std::vector<uint8_t>;

Bytes repeat(uint8_t value, size_t count) { return Bytes(count, value); }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Distinct, non-repeating-looking bytes so that matches in expected outputs are unambiguous.
Bytes pattern(size_t count) {
    Bytes out(count);
    uint32_t x = 12345;
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return out;
}

// Literal instructions carrying `data`, runs of at most 32; `marker` is ORed into the first byte.
Bytes literalInstructions(const Bytes& data, uint8_t marker = 0) {
    Bytes out;
    for (size_t i = 0; i < data.size(); i += 32) {
        const size_t run = std::min<size_t>(32, data.size() - i);
        out.push_back(uint8_t(run - 1));
        out.insert(out.end(), data.begin() + long(i), data.begin() + long(i + run));
    }
    if (!out.empty()) out[0] |= marker;
    return out;
}

// The bytes a match appends to `out`: out[size - distance ...], overlapping as it grows.
Bytes withMatch(Bytes out, size_t distance, size_t length) {
    for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
    return out;
}

Bytes decompress(const Bytes& block, int maxout) {
    Bytes out(static_cast<size_t>(maxout > 0 ? maxout : 1));
    const int n = fastlz_decompress(block.data(), int(block.size()), out.data(), maxout);
    out.resize(size_t(n));
    return out;
}

Bytes compress(int level, const Bytes& input) {
    // Exactly the documented bound, on the heap, so an overrun is a sanitizer report.
    Bytes out(fastlz_bound(input.size()));
    const int n = fastlz_compress_level(level, input.data(), int(input.size()), out.data());
    out.resize(size_t(n));
    return out;
}

struct DecodeCase {
    const char* name;
    Bytes block;
    Bytes expected;
};

std::vector<DecodeCase> decodeCases() {
    const Bytes abc = ascii("abc");
    const Bytes lead8200 = pattern(8200);
    const Bytes lead8192 = pattern(8192);
    return {
        {"literal run of 1", {0x00, 'A'}, {'A'}},
        {"literal run of 1, level 2", {0x20, 'A'}, {'A'}},
        {"literal run of 32", concat({{0x1F}, pattern(32)}), pattern(32)},
        {"two literal runs", concat({{0x1F}, pattern(32), {0x00, 'z'}}), concat({pattern(32), {'z'}})},
        {"shortest match (opcode 1)", concat({{0x02}, abc, {0x20, 0x02}}), withMatch(abc, 3, 3)},
        {"longest short match (opcode 6)", concat({{0x02}, abc, {0xC0, 0x02}}), withMatch(abc, 3, 8)},
        {"distance 1 repeats one byte", {0x00, 'x', 0x20, 0x00}, repeat('x', 4)},
        {"distance 2 overlap", {0x01, 'x', 'y', 0xA0, 0x01}, ascii("xyxyxyxyx")},
        {"level 1 long match", {0x00, 'x', 0xE0, 0x05, 0x00}, repeat('x', 15)},
        {"level 1 long match, length byte 255", {0x00, 'x', 0xE0, 0xFF, 0x00}, repeat('x', 265)},
        {"level 1 distance 8192",
         concat({literalInstructions(lead8192), {0x3F, 0xFF}}), withMatch(lead8192, 8192, 3)},
        {"level 1 long match followed by literal", {0x00, 'x', 0xE0, 0x00, 0x00, 0x00, 'y'},
         concat({repeat('x', 10), {'y'}})},
        {"level 2 long match, no continuation", {0x20, 'z', 0xE0, 0x03, 0x00}, repeat('z', 13)},
        {"level 2 long match, one 255", {0x20, 'z', 0xE0, 0xFF, 0x03, 0x00}, repeat('z', 268)},
        {"level 2 long match, 255 then 0", {0x20, 'z', 0xE0, 0xFF, 0x00, 0x00}, repeat('z', 265)},
        {"level 2 long match, three 255s", {0x20, 'z', 0xE0, 0xFF, 0xFF, 0xFF, 0x07, 0x00},
         repeat('z', 1 + 9 + 3 * 255 + 7)},
        {"level 2 near distance 8191",
         concat({literalInstructions(lead8200, 0x20), {0x3F, 0xFE}}), withMatch(lead8200, 8191, 3)},
        {"level 2 far distance 8192",
         concat({literalInstructions(lead8200, 0x20), {0x3F, 0xFF, 0x00, 0x00}}),
         withMatch(lead8200, 8192, 3)},
        {"level 2 far distance 8195, long",
         concat({literalInstructions(lead8200, 0x20), {0xFF, 0x02, 0xFF, 0x00, 0x03}}),
         withMatch(lead8200, 8195, 11)},
    };
}

TEST(FastLZDecompress, HandBuiltBlocksDecodeExactly) {
    for (const DecodeCase& c : decodeCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decompress(c.block, int(c.expected.size())), c.expected);
        // One byte less room than the content needs is a failure, not a short result.
        EXPECT_EQ(fastlz_decompress(c.block.data(), int(c.block.size()), Bytes(c.expected.size()).data(),
                                    int(c.expected.size()) - 1),
                  0);
    }
}

TEST(FastLZDecompress, FarDistanceOfLargestValue) {
    const Bytes lead = pattern(8192 + 65535 + 4);
    const Bytes block = concat({literalInstructions(lead, 0x20), {0x3F, 0xFF, 0xFF, 0xFF}});
    const Bytes expected = withMatch(lead, 8192 + 65535, 3);
    EXPECT_EQ(decompress(block, int(expected.size())), expected);
    // The same distance with one byte less of history reaches before the output.
    const Bytes shortLead(lead.begin(), lead.end() - 5);
    const Bytes bad = concat({literalInstructions(shortLead, 0x20), {0x3F, 0xFF, 0xFF, 0xFF}});
    EXPECT_EQ(decompress(bad, int(expected.size())), Bytes{});
}

TEST(FastLZDecompress, MalformedBlocksGiveZero) {
    const struct {
        const char* name;
        Bytes block;
    } cases[] = {
        {"empty", {}},
        {"level marker 3", {0x40, 'a'}},
        {"level marker 8", {0xE0, 'a'}},
        {"literal run past the end", {0x05, 'a', 'b'}},
        {"second literal run past the end", {0x00, 'a', 0x03, 'b'}},
        {"lone trailing control byte", {0x00, 'a', 0x00}},
        {"match before output start", {0x00, 'a', 0x20, 0x01}},
        {"far-looking match before output start, level 1", {0x00, 'a', 0x3F, 0xFF}},
        {"match distance byte missing", {0x00, 'a', 0x20}},
        {"level 1 length byte missing", {0x00, 'a', 0xE0}},
        {"level 1 distance missing after length", {0x00, 'a', 0xE0, 0x01}},
        {"level 2 continuation never ends", concat({{0x20, 'a', 0xE0}, repeat(0xFF, 300)})},
        {"level 2 distance missing after lengths", {0x20, 'a', 0xE0, 0xFF, 0x01}},
        {"level 2 far bytes missing", {0x20, 'a', 0x3F, 0xFF}},
        {"level 2 far second byte missing", {0x20, 'a', 0x3F, 0xFF, 0x00}},
        {"level 2 far match before output start", {0x20, 'a', 0x3F, 0xFF, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(70000);
        EXPECT_EQ(fastlz_decompress(c.block.data(), int(c.block.size()), out.data(), int(out.size())), 0);
    }
}

TEST(FastLZDecompress, RejectsBadArguments) {
    const Bytes block = {0x00, 'a'};
    Bytes out(4);
    EXPECT_EQ(fastlz_decompress(block.data(), -1, out.data(), 4), 0);
    EXPECT_EQ(fastlz_decompress(block.data(), 2, out.data(), 0), 0);
    EXPECT_EQ(fastlz_decompress(block.data(), 2, out.data(), -5), 0);
    EXPECT_EQ(fastlz_decompress(nullptr, 2, out.data(), 4), 0);
    EXPECT_EQ(fastlz_decompress(block.data(), 2, nullptr, 4), 0);
    EXPECT_EQ(fastlz_decompress(block.data(), 2, out.data(), 1), 1);
}

TEST(FastLZDecompress, EveryCutOfAHandBlock) {
    // literal "abc" | long match 14 at distance 3 | literal "z"
    const Bytes block = {0x02, 'a', 'b', 'c', 0xE0, 0x05, 0x02, 0x00, 'z'};
    // Cuts at instruction boundaries are themselves valid blocks; all others are truncated.
    const int expected[] = {0, 0, 0, 3, 0, 0, 17, 0};
    for (size_t cut = 1; cut < block.size(); ++cut) {
        SCOPED_TRACE(cut);
        Bytes piece(block.begin(), block.begin() + long(cut));  // exact size: overreads are reported
        Bytes out(64);
        EXPECT_EQ(fastlz_decompress(piece.data(), int(piece.size()), out.data(), 64), expected[cut - 1]);
    }
}

TEST(FastLZRoundTrip, SizesKindsAndLevels) {
    std::mt19937 rng(7);
    std::vector<size_t> sizes = {1, 2, 3, 4, 5, 15, 16, 31, 32, 33, 63, 64, 65, 66, 67, 100,
                                 8191, 8192, 8193, 65535, 65536, 65537, 70000};
    for (int i = 0; i < 4; ++i) sizes.push_back(1 + rng() % 70000);
    for (const size_t size : sizes) {
        for (const Kind kind : {Kind::Text, Kind::Screen, Kind::FewSymbols, Kind::Random, Kind::Constant}) {
            const Bytes input = makeData(kind, size, uint32_t(size) * 4 + uint32_t(kind));
            for (const int level : {1, 2}) {
                SCOPED_TRACE(testing::Message() << "size " << size << " kind " << int(kind) << " level " << level);
                const Bytes block = compress(level, input);
                ASSERT_GT(block.size(), 0u);
                EXPECT_EQ(block[0] >> 5, level - 1);
                EXPECT_EQ(decompress(block, int(size)), input);
                // Content one byte larger than the room is refused.
                Bytes small(size > 1 ? size - 1 : 1);
                EXPECT_EQ(fastlz_decompress(block.data(), int(block.size()), small.data(), int(size) - 1), 0);
            }
        }
    }
}

TEST(FastLZCompress, SmallInputsAreOneLiteralRun) {
    // A three-byte stream that matches nothing is stored as it is behind one control byte.
    EXPECT_EQ(compress(1, {0x28, 0x00, 0x00}), (Bytes{0x02, 0x28, 0x00, 0x00}));
    EXPECT_EQ(compress(2, {0x28, 0x00, 0x00}), (Bytes{0x22, 0x28, 0x00, 0x00}));
    EXPECT_EQ(compress(1, {'q'}), (Bytes{0x00, 'q'}));
}

TEST(FastLZCompress, RepeatsBecomeMatches) {
    // One literal byte, then a distance-1 match of the rest (long form above 8 bytes).
    EXPECT_EQ(compress(1, repeat('a', 10)), (Bytes{0x00, 'a', 0xE0, 0x00, 0x00}));
    EXPECT_EQ(compress(2, repeat('a', 10)), (Bytes{0x20, 'a', 0xE0, 0x00, 0x00}));
    EXPECT_EQ(compress(1, repeat('a', 5)), (Bytes{0x00, 'a', 0x40, 0x00}));
    // Level 2 codes a long run in one match with 255 continuation bytes.
    EXPECT_EQ(compress(2, repeat('a', 1 + 9 + 255 + 4)), (Bytes{0x20, 'a', 0xE0, 0xFF, 0x04, 0x00}));
    // Level 1 splits it into pieces of at most 264 bytes, none shorter than 3.
    EXPECT_EQ(compress(1, repeat('a', 1 + 264 + 2)),
              (Bytes{0x00, 'a', 0xE0, 0xFE, 0x00, 0x20, 0x00}));
}

TEST(FastLZCompress, MatchFoundPastSkippedPositionsStartsWhereItBegins) {
    // After 64 literal bytes the matcher probes every other position: it first sees the repeat
    // of the 101 leading bytes at 102 and extends the match back to 101.
    const Bytes lead = pattern(101);
    const Bytes input = concat({lead, Bytes(lead.begin(), lead.begin() + 40)});
    EXPECT_EQ(compress(2, input), concat({literalInstructions(lead, 0x20), {0xE0, 40 - 9, 101 - 1}}));
    // Level 1 gives up on an input whose first quarter matches nothing: an early repeat of three
    // bytes keeps it searching, and the late repeat is found as at level 2.
    const Bytes abc = ascii("abc");
    const Bytes level1Input = concat({abc, abc, input});
    EXPECT_EQ(compress(1, level1Input),
              concat({{0x02}, abc, {0x20, 0x02}, literalInstructions(lead), {0xE0, 40 - 9, 101 - 1}}));
    // A repeat after a long incompressible stretch is still found (at level 2, beyond 8 KiB).
    const Bytes noise = makeData(Kind::Random, 12000, 3);
    const Bytes repeated = concat({noise, Bytes(noise.begin(), noise.begin() + 600)});
    EXPECT_LT(compress(2, repeated).size(), noise.size() + noise.size() / 32 + 40);
}

TEST(FastLZCompress, Level1GivesUpWhenTheFirstQuarterMatchesNothing) {
    // Incompressible input takes the fast path: literal runs, exactly as the input's bytes.
    const Bytes noise = makeData(Kind::Random, 13312, 21);
    EXPECT_EQ(compress(1, noise), literalInstructions(noise));
    // A repeat that starts only after the first quarter is not searched for at level 1, and is
    // found at level 2.
    const Bytes lead = makeData(Kind::Random, 1000, 22);
    const Bytes lateRepeat = concat({lead, Bytes(lead.begin(), lead.begin() + 400)});
    EXPECT_EQ(compress(1, lateRepeat), literalInstructions(lateRepeat));
    EXPECT_LT(compress(2, lateRepeat).size(), lead.size() + 60);
    // A match inside the first quarter keeps level 1 searching to the end.
    Bytes earlyMatch = makeData(Kind::Random, 1400, 23);
    std::copy(earlyMatch.begin(), earlyMatch.begin() + 40, earlyMatch.begin() + 100);
    std::copy(earlyMatch.begin() + 500, earlyMatch.begin() + 900, earlyMatch.begin() + 1000);
    EXPECT_LT(compress(1, earlyMatch).size(), earlyMatch.size() - 350);
    // Every one of them is a valid level-1 block that decodes to its input.
    for (const Bytes* input : std::initializer_list<const Bytes*>{&noise, &lateRepeat, &earlyMatch}) {
        const Bytes block = compress(1, *input);
        EXPECT_EQ(block[0] >> 5, 0);
        EXPECT_EQ(decompress(block, int(input->size())), *input);
    }
}

TEST(FastLZCompress, FarRepeatsNeedLevel2) {
    // 20,000 random bytes twice: only level 2 reaches back 20,000 bytes.
    const Bytes half = makeData(Kind::Random, 20000, 99);
    const Bytes input = concat({half, half});
    const Bytes level1 = compress(1, input);
    const Bytes level2 = compress(2, input);
    EXPECT_GT(level1.size(), input.size());
    EXPECT_LT(level2.size(), half.size() + half.size() / 16);
    EXPECT_EQ(decompress(level2, int(input.size())), input);
}

// Walks a level-2 block's instructions; true when the last one is a far match (distance of
// 8,192 or more). Readers that want three bytes after a far-match code refuse such a block.
bool endsWithFarMatch(const Bytes& block) {
    bool far = false;
    size_t i = 0;
    uint32_t ctrl = block.at(0) & 31u;
    for (++i;;) {
        if (ctrl < 32) {
            i += ctrl + 1;
            far = false;
        } else {
            if (ctrl >> 5 == 7)
                while (block.at(i++) == 255) {
                }
            const uint32_t field = (ctrl & 31u) << 8 | block.at(i++);
            far = field == 0x1FFF;
            if (far) i += 2;
        }
        if (i >= block.size()) break;
        ctrl = block[i++];
    }
    EXPECT_EQ(i, block.size()) << "instructions run past the block";
    return far;
}

TEST(FastLZCompress, Level2BlocksNeverEndWithAFarMatch) {
    const Bytes random = makeData(Kind::Random, 8192, 41);
    const Bytes text = makeData(Kind::Text, 20000, 42);
    // Binary-like: runs of zeros, small words and a repeated header, with far repeats throughout.
    const Bytes binary = [] {
        std::mt19937 rng(43);
        const Bytes header = makeData(Kind::Random, 300, 44);
        Bytes out;
        while (out.size() < 65536) {
            switch (rng() % 3) {
            case 0: out.insert(out.end(), 1 + rng() % 200, 0); break;
            case 1: out.insert(out.end(), header.begin(), header.end()); break;
            default:
                for (int k = 0; k < 16; ++k) out.push_back(uint8_t(rng() % 16));
            }
        }
        out.resize(65536);
        return out;
    }();
    const struct {
        const char* name;
        Bytes input;
    } cases[] = {
        {"8,192 random bytes and their first 47", concat({random, Bytes(random.begin(), random.begin() + 47)})},
        {"8,192 random bytes and their first 5", concat({random, Bytes(random.begin(), random.begin() + 5)})},
        {"8,192 random bytes and their first 6", concat({random, Bytes(random.begin(), random.begin() + 6)})},
        {"random bytes twice", concat({random, random})},
        {"text twice", concat({text, text})},
        {"binary-like 64 KiB", binary},
        {"binary-like 64 KiB twice", concat({binary, binary})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes block = compress(2, c.input);
        EXPECT_FALSE(endsWithFarMatch(block));
        EXPECT_EQ(decompress(block, int(c.input.size())), c.input);
    }
    // The far repeat is still coded as a match, not as literals.
    EXPECT_LT(compress(2, concat({random, random})).size(), random.size() + random.size() / 16);
}

TEST(FastLZCompress, RejectsBadArguments) {
    Bytes out(66);
    const Bytes in = {1, 2, 3};
    EXPECT_EQ(fastlz_compress_level(1, in.data(), 0, out.data()), 0);
    EXPECT_EQ(fastlz_compress_level(2, in.data(), -3, out.data()), 0);
    EXPECT_EQ(fastlz_compress_level(3, in.data(), 3, out.data()), 0);
    EXPECT_EQ(fastlz_compress_level(0, in.data(), 3, out.data()), 0);
}

TEST(FastLZCompress, AutomaticLevelFollowsSize) {
    for (const size_t size : {size_t{100}, size_t{65535}, size_t{65536}}) {
        const Bytes input = makeData(Kind::Text, size, 3);
        Bytes out(fastlz_bound(size));
        const int n = fastlz_compress(input.data(), int(size), out.data());
        ASSERT_GT(n, 0);
        EXPECT_EQ(out[0] >> 5, size < 65536 ? 0 : 1);
    }
}

TEST(FastLZCompress, OutputBound) {
    const struct {
        size_t length, bound;
    } cases[] = {{0, 66}, {10, 66}, {63, 67}, {100, 105}, {101, 107}, {70000, 73500},
                 {size_t{1} << 40, (size_t{1} << 40) + (size_t{1} << 40) / 20 + 1}};
    for (const auto& c : cases) EXPECT_EQ(fastlz_bound(c.length), c.bound) << c.length;
    static_assert(fastlz_bound(13312) == 13978, "usable as an array bound");
}

TEST(FastLZDecompress, CorruptedBlocksStayInBounds) {
    // Random edits of valid blocks: any result is fine as long as nothing is touched outside the
    // buffers (exact-size heap buffers make that a sanitizer report) and no result exceeds maxout.
    std::mt19937 rng(5);
    for (const int level : {1, 2}) {
        const Bytes block = compress(level, makeData(Kind::Text, 3000, 11));
        for (int round = 0; round < 2000; ++round) {
            Bytes bad = block;
            for (int e = 0; e < 3; ++e) bad[rng() % bad.size()] = uint8_t(rng());
            bad.resize(1 + rng() % bad.size());
            const int maxout = int(1 + rng() % 4000);
            Bytes out(static_cast<size_t>(maxout));
            const int n = fastlz_decompress(bad.data(), int(bad.size()), out.data(), maxout);
            ASSERT_GE(n, 0);
            ASSERT_LE(n, maxout);
        }
    }
}

}  // namespace
