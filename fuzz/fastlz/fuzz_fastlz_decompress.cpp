// Arbitrary bytes as a block (bounded output), then as content: compressed at both levels and
// decoded back, which must give the same bytes within the documented output bound.
#include <FastLZ/fastlz.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kMaxOut = 65536;
constexpr size_t kMaxInput = 1 << 20;

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const int length = int(size);

    std::vector<uint8_t> out(kMaxOut);
    const int n = fastlz_decompress(data, length, out.data(), kMaxOut);
    check(n >= 0 && n <= kMaxOut);
    if (n > 0) {
        // The exact room suffices; one byte less must be refused.
        std::vector<uint8_t> exact(static_cast<size_t>(n));
        check(fastlz_decompress(data, length, exact.data(), n) == n);
        check(std::memcmp(exact.data(), out.data(), size_t(n)) == 0);
        check(fastlz_decompress(data, length, exact.data(), n - 1) == 0);
    }

    if (size == 0) return 0;
    for (int level = 1; level <= 2; ++level) {
        std::vector<uint8_t> block(fastlz_bound(size_t(length)));
        const int c = fastlz_compress_level(level, data, length, block.data());
        check(c > 0 && c <= int(block.size()));
        check(block[0] >> 5 == level - 1);
        block.resize(size_t(c));
        std::vector<uint8_t> back(size);
        check(fastlz_decompress(block.data(), c, back.data(), length) == length);
        check(std::memcmp(back.data(), data, size) == 0);
    }
    return 0;
}
