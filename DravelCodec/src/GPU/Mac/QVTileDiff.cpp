#include "QVTileDiff.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_TILE_DIFF_X86 1
#endif

namespace {

constexpr uint64_t kTileSize = 64;
// B, G and R of a little-endian BGRA pixel read as one word; the fourth byte is ignored.
constexpr uint32_t kColourMask = 0x00FFFFFFu;

// The number of pixels among count whose colour bytes differ.
uint32_t countChangedScalar(const uint8_t* a, const uint8_t* b, uint64_t count) {
    uint32_t changed = 0;
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t pa, pb;
        std::memcpy(&pa, a + i * 4, 4);
        std::memcpy(&pb, b + i * 4, 4);
        changed += ((pa ^ pb) & kColourMask) != 0;
    }
    return changed;
}

using CountChanged = uint32_t (*)(const uint8_t*, const uint8_t*, uint64_t);

// Walks the frames row by row, one span of at most 64 pixels per tile.
void diffFrame(const QVTileDiffInput& in, uint32_t* results, CountChanged count) {
    if (!in.current || !in.previous || !results) return;
    const uint64_t width = in.width, height = in.height;
    const uint64_t tilesX = (width + kTileSize - 1) / kTileSize;
    for (uint64_t y = 0; y < height; ++y) {
        const uint8_t* a = in.current + y * in.currentBytesPerRow;
        const uint8_t* b = in.previous + y * in.previousBytesPerRow;
        uint32_t* row = results + (y / kTileSize) * tilesX;
        for (uint64_t tx = 0; tx < tilesX; ++tx) {
            const uint64_t x0 = tx * kTileSize;
            row[tx] += count(a + x0 * 4, b + x0 * 4, std::min(kTileSize, width - x0));
        }
    }
}

#ifdef QV_TILE_DIFF_X86

// Four pixels a step: a first pass ORs the differences (a static span ends there), a second
// counts the lanes that differ.
uint32_t countChangedSSE2(const uint8_t* a, const uint8_t* b, uint64_t count) {
    const uint64_t whole = count & ~uint64_t(3);
    const __m128i mask = _mm_set1_epi32(int(kColourMask));
    const __m128i zero = _mm_setzero_si128();
    __m128i any = zero;
    for (uint64_t i = 0; i < whole; i += 4) {
        const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i * 4)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i * 4)));
        any = _mm_or_si128(any, x);
    }
    uint32_t changed = 0;
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(any, mask), zero)) != 0xFFFF) {
        __m128i same = zero;  // each lane counts down once per equal pixel
        for (uint64_t i = 0; i < whole; i += 4) {
            const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i * 4)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i * 4)));
            same = _mm_add_epi32(same, _mm_cmpeq_epi32(_mm_and_si128(x, mask), zero));
        }
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), same);
        changed = uint32_t(int64_t(whole) + lanes[0] + lanes[1] + lanes[2] + lanes[3]);
    }
    return changed + countChangedScalar(a + whole * 4, b + whole * 4, count - whole);
}

__attribute__((target("avx2"))) uint32_t countChangedAVX2(const uint8_t* a, const uint8_t* b, uint64_t count) {
    const uint64_t whole = count & ~uint64_t(7);
    const __m256i mask = _mm256_set1_epi32(int(kColourMask));
    const __m256i zero = _mm256_setzero_si256();
    __m256i any = zero;
    for (uint64_t i = 0; i < whole; i += 8) {
        const __m256i x = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i * 4)),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i * 4)));
        any = _mm256_or_si256(any, x);
    }
    uint32_t changed = 0;
    if (!_mm256_testz_si256(any, mask)) {
        __m256i same = zero;
        for (uint64_t i = 0; i < whole; i += 8) {
            const __m256i x =
                _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i * 4)),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i * 4)));
            same = _mm256_add_epi32(same, _mm256_cmpeq_epi32(_mm256_and_si256(x, mask), zero));
        }
        alignas(32) int32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), same);
        int64_t sum = int64_t(whole);
        for (int32_t lane : lanes) sum += lane;
        changed = uint32_t(sum);
    }
    return changed + countChangedScalar(a + whole * 4, b + whole * 4, count - whole);
}

#endif

struct Variant {
    CountChanged count;
    const char* name;
};

Variant pickVariant() {
#ifdef QV_TILE_DIFF_X86
    if (__builtin_cpu_supports("avx2")) return {countChangedAVX2, "avx2"};
    return {countChangedSSE2, "sse2"};
#else
    return {countChangedScalar, "scalar"};
#endif
}

const Variant& variant() {
    static const Variant picked = pickVariant();
    return picked;
}

}  // namespace

void QVTileDiffScalar(const QVTileDiffInput& input, uint32_t* results) {
    diffFrame(input, results, countChangedScalar);
}

void QVTileDiff(const QVTileDiffInput& input, uint32_t* results) {
    diffFrame(input, results, variant().count);
}

const char* QVTileDiffVariant() {
    return variant().name;
}

bool QVTileDiffWithVariant(const char* name, const QVTileDiffInput& input, uint32_t* results) {
    const std::string_view wanted = name ? name : "";
    CountChanged count = nullptr;
    if (wanted == "scalar") count = countChangedScalar;
#ifdef QV_TILE_DIFF_X86
    if (wanted == "sse2") count = countChangedSSE2;
    if (wanted == "avx2" && __builtin_cpu_supports("avx2")) count = countChangedAVX2;
#endif
    if (!count) return false;
    diffFrame(input, results, count);
    return true;
}
