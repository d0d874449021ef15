#include "QVColorConversion.h"

#include "QVBufferTile.h"
#include "QVCodecKernels.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

inline void toYCoCg(int r, int g, int b, uint8_t* y, uint8_t* co, uint8_t* cg) {
    *y = uint8_t((r + 2 * g + b) >> 2);
    *co = uint8_t(((r - b) >> 1) + 128);
    *cg = uint8_t(((2 * g - r - b) >> 2) + 128);
}

inline void toBgra(int y, int co, int cg, uint8_t* out) {
    co -= 128;
    cg -= 128;
    out[0] = CLAMP_BYTE(y - cg - co);
    out[1] = CLAMP_BYTE(y + cg);
    out[2] = CLAMP_BYTE(y - cg + co);
    out[3] = 255;
}

}  // namespace

void QVBgraToYCoCgConversionReference(const uint8_t* bgra, uint8_t* Y, uint8_t* Co, uint8_t* Cg, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* p = bgra + 4 * i;
        toYCoCg(p[2], p[1], p[0], Y + i, Co + i, Cg + i);
    }
}

void QVBgraToYCoCgConversionDownsampleReference(const uint8_t* bgra, uint8_t* Y, uint8_t* Co, uint8_t* Cg,
                                                uint64_t count, uint64_t side) {
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* p = bgra + 4 * i;
        Y[i] = uint8_t((p[2] + 2 * p[1] + p[0]) >> 2);
    }
    const uint64_t half = side / 2;
    const uint64_t stride = side * 4;
    for (uint64_t i = 0; i < half; ++i) {
        const uint8_t* row0 = bgra + 2 * i * stride;
        const uint8_t* row1 = row0 + stride;
        for (uint64_t j = 0; j < half; ++j) {
            const uint8_t* a = row0 + 8 * j;
            const uint8_t* b = row1 + 8 * j;
            const int sb = (a[0] + a[4] + b[0] + b[4]) >> 2;
            const int sg = (a[1] + a[5] + b[1] + b[5]) >> 2;
            const int sr = (a[2] + a[6] + b[2] + b[6]) >> 2;
            uint8_t unusedY;
            toYCoCg(sr, sg, sb, &unusedY, Co + i * half + j, Cg + i * half + j);
        }
    }
}

#if defined(__SSE2__)
namespace {

constexpr size_t kPrefetchAhead = 1024;

// Tiles often come from memory, not cache: asks for the byte kPrefetchAhead past offset when it
// lies within the size bytes at base (no pointer past the end is ever formed).
inline void prefetchAhead(const uint8_t* base, size_t offset, size_t size) {
    if (size > kPrefetchAhead && offset < size - kPrefetchAhead)
        _mm_prefetch(reinterpret_cast<const char*>(base + offset + kPrefetchAhead), _MM_HINT_T0);
}

// B, G and R of 8 BGRA pixels as 16-bit lanes.
inline void splitBgr(const uint8_t* p, __m128i* b, __m128i* g, __m128i* r) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i low = _mm_set1_epi32(0xFF);
    *b = _mm_packs_epi32(_mm_and_si128(v0, low), _mm_and_si128(v1, low));
    *g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(v0, 8), low), _mm_and_si128(_mm_srli_epi32(v1, 8), low));
    *r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(v0, 16), low), _mm_and_si128(_mm_srli_epi32(v1, 16), low));
}

// Works on 16- or 32-bit lanes alike: every intermediate stays within -510...1020.
template <int Bits>
struct Lanes;
template <>
struct Lanes<16> {
    static __m128i add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
    static __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
    static __m128i sra(__m128i a, int n) { return _mm_sra_epi16(a, _mm_cvtsi32_si128(n)); }
    static __m128i splat(int v) { return _mm_set1_epi16(int16_t(v)); }
};
template <>
struct Lanes<32> {
    static __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
    static __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
    static __m128i sra(__m128i a, int n) { return _mm_sra_epi32(a, _mm_cvtsi32_si128(n)); }
    static __m128i splat(int v) { return _mm_set1_epi32(v); }
};

inline __m128i lumaOf(__m128i b, __m128i g, __m128i r) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(r, b), _mm_add_epi16(g, g)), 2);
}

template <int Bits>
inline void chromaOf(__m128i b, __m128i g, __m128i r, __m128i* co, __m128i* cg) {
    using L = Lanes<Bits>;
    const __m128i bias = L::splat(128);
    *co = L::add(L::sra(L::sub(r, b), 1), bias);
    *cg = L::add(L::sra(L::sub(L::add(g, g), L::add(r, b)), 2), bias);
}

inline void store8(uint8_t* out, __m128i lanes16) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lanes16, lanes16));
}

}  // namespace
#endif

#if QV_KERNELS_SSE2
void QVBgraToYCoCgConversionSSE2(const uint8_t* bgra, uint8_t* Y, uint8_t* Co, uint8_t* Cg, uint64_t count) {
    const uint64_t vectorCount = count & ~uint64_t{7};
    for (uint64_t i = 0; i < vectorCount; i += 8) {
        prefetchAhead(bgra, 4 * i, 4 * count);
        __m128i b, g, r, co, cg;
        splitBgr(bgra + 4 * i, &b, &g, &r);
        chromaOf<16>(b, g, r, &co, &cg);
        store8(Y + i, lumaOf(b, g, r));
        store8(Co + i, co);
        store8(Cg + i, cg);
    }
    QVBgraToYCoCgConversionReference(bgra + 4 * vectorCount, Y + vectorCount, Co + vectorCount, Cg + vectorCount,
                                     count - vectorCount);
}

void QVBgraToYCoCgConversionDownsampleSSE2(const uint8_t* bgra, uint8_t* Y, uint8_t* Co, uint8_t* Cg,
                                           uint64_t count, uint64_t side) {
    if (side % 8 == 0 && count == side * side) {
        // One pass over row pairs: 8 pixels of each row give 8 + 8 luma and 4 chroma samples.
        const uint64_t half = side / 2;
        const __m128i ones = _mm_set1_epi16(1);
        for (uint64_t i = 0; i < half; ++i) {
            const uint8_t* row0 = bgra + 2 * i * side * 4;
            const uint8_t* row1 = row0 + side * 4;
            for (uint64_t x = 0; x < side; x += 8) {
                prefetchAhead(bgra, size_t(row0 - bgra) + 4 * x, 4 * count);
                prefetchAhead(bgra, size_t(row1 - bgra) + 4 * x, 4 * count);
                __m128i b0, g0, r0, b1, g1, r1;
                splitBgr(row0 + 4 * x, &b0, &g0, &r0);
                splitBgr(row1 + 4 * x, &b1, &g1, &r1);
                store8(Y + 2 * i * side + x, lumaOf(b0, g0, r0));
                store8(Y + (2 * i + 1) * side + x, lumaOf(b1, g1, r1));
                // Sums of the 2x2 groups in 32-bit lanes, then their truncated means.
                const __m128i b = _mm_srli_epi32(_mm_madd_epi16(_mm_add_epi16(b0, b1), ones), 2);
                const __m128i g = _mm_srli_epi32(_mm_madd_epi16(_mm_add_epi16(g0, g1), ones), 2);
                const __m128i r = _mm_srli_epi32(_mm_madd_epi16(_mm_add_epi16(r0, r1), ones), 2);
                __m128i co, cg;
                chromaOf<32>(b, g, r, &co, &cg);
                const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(co, cg), _mm_setzero_si128());
                const uint32_t coBytes = uint32_t(_mm_cvtsi128_si32(bytes));
                const uint32_t cgBytes = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)));
                std::memcpy(Co + i * half + x / 2, &coBytes, 4);
                std::memcpy(Cg + i * half + x / 2, &cgBytes, 4);
            }
        }
        return;
    }
    QVBgraToYCoCgConversionDownsampleReference(bgra, Y, Co, Cg, count, side);
}
#endif

void QVBgraToYCoCgConversion(const uint8_t* bgra, uint8_t* Y, uint8_t* Co, uint8_t* Cg, uint64_t count) {
    QVKernels().bgraToYCoCg(bgra, Y, Co, Cg, count);
}

void QVBgraToYCoCgConversionDownsample(const uint8_t* bgra, uint8_t* Y, uint8_t* Co, uint8_t* Cg,
                                       uint64_t count, uint64_t side) {
    QVKernels().bgraToYCoCgDownsample(bgra, Y, Co, Cg, count, side);
}

void QVYCoCgToBgraConversion(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) toBgra(Y[i], Co[i], Cg[i], bgra + 4 * i);
}

uint64_t QVYCoCgToBgraConversionUpsample(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra,
                                         uint64_t count, uint64_t side) {
    if (side == 0) return 0;
    const uint64_t rows = count / side;
    const uint64_t half = side / 2;
    for (uint64_t i = 0; i < rows; ++i) {
        const uint8_t* co = Co + (i / 2) * half;
        const uint8_t* cg = Cg + (i / 2) * half;
        for (uint64_t j = 0; j < side; ++j)
            toBgra(Y[i * side + j], co[j / 2], cg[j / 2], bgra + 4 * (i * side + j));
    }
    return rows;
}
