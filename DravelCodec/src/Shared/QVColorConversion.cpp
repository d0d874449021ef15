#include "QVColorConversion.h"

#include "QVBufferTile.h"
#include "QVCodecKernels.h"

#include <array>
#include <cstring>

#if QV_KERNELS_AVX2
#include <immintrin.h>
#elif QV_KERNELS_SSE2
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

namespace {

inline uint8_t lumaOfPixel(const uint8_t* p) { return uint8_t((p[2] + 2 * p[1] + p[0]) >> 2); }

// Co and Cg of a side x side picture's 2x2 groups, rows stride bytes apart.
void chromaDownsampleReference(const uint8_t* bgra, uint64_t stride, uint8_t* Co, uint8_t* Cg, uint64_t side) {
    const uint64_t half = side / 2;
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

}  // namespace

void QVBgraToYCoCgConversionDownsampleReference(const uint8_t* bgra, uint8_t* Y, uint8_t* Co, uint8_t* Cg,
                                                uint64_t count, uint64_t side) {
    for (uint64_t i = 0; i < count; ++i) Y[i] = lumaOfPixel(bgra + 4 * i);
    chromaDownsampleReference(bgra, side * 4, Co, Cg, side);
}

void QVBgraToYCoCgConversionDownsampleStridedReference(const uint8_t* bgra, uint64_t stride, uint8_t* Y,
                                                       uint8_t* Co, uint8_t* Cg, uint64_t side) {
    for (uint64_t r = 0; r < side; ++r)
        for (uint64_t x = 0; x < side; ++x) Y[r * side + x] = lumaOfPixel(bgra + r * stride + 4 * x);
    chromaDownsampleReference(bgra, stride, Co, Cg, side);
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
        QVBgraToYCoCgConversionDownsampleStridedSSE2(bgra, side * 4, Y, Co, Cg, side);
        return;
    }
    QVBgraToYCoCgConversionDownsampleReference(bgra, Y, Co, Cg, count, side);
}

void QVBgraToYCoCgConversionDownsampleStridedSSE2(const uint8_t* bgra, uint64_t stride, uint8_t* Y, uint8_t* Co,
                                                  uint8_t* Cg, uint64_t side) {
    if (side % 8 == 0) {
        // One pass over row pairs: 8 pixels of each row give 8 + 8 luma and 4 chroma samples.
        const uint64_t half = side / 2;
        const size_t extent = side == 0 ? 0 : size_t((side - 1) * stride + side * 4);
        const __m128i ones = _mm_set1_epi16(1);
        for (uint64_t i = 0; i < half; ++i) {
            const uint8_t* row0 = bgra + 2 * i * stride;
            const uint8_t* row1 = row0 + stride;
            for (uint64_t x = 0; x < side; x += 8) {
                prefetchAhead(bgra, size_t(row0 - bgra) + 4 * x, extent);
                prefetchAhead(bgra, size_t(row1 - bgra) + 4 * x, extent);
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
    QVBgraToYCoCgConversionDownsampleStridedReference(bgra, stride, Y, Co, Cg, side);
}
#endif

void QVBgraToYCoCgConversion(const uint8_t* bgra, uint8_t* Y, uint8_t* Co, uint8_t* Cg, uint64_t count) {
    QVKernels().bgraToYCoCg(bgra, Y, Co, Cg, count);
}

void QVBgraToYCoCgConversionDownsample(const uint8_t* bgra, uint8_t* Y, uint8_t* Co, uint8_t* Cg,
                                       uint64_t count, uint64_t side) {
    QVKernels().bgraToYCoCgDownsample(bgra, Y, Co, Cg, count, side);
}

void QVBgraToYCoCgConversionStrided(const uint8_t* bgra, uint64_t stride, uint8_t* Y, uint8_t* Co, uint8_t* Cg,
                                    uint64_t side) {
    const auto convert = QVKernels().bgraToYCoCg;
    for (uint64_t r = 0; r < side; ++r) {
        const uint64_t at = r * side;
        convert(bgra + r * stride, Y + at, Co + at, Cg + at, side);
    }
}

void QVBgraToYCoCgConversionDownsampleStrided(const uint8_t* bgra, uint64_t stride, uint8_t* Y, uint8_t* Co,
                                              uint8_t* Cg, uint64_t side) {
    QVKernels().bgraToYCoCgDownsampleStrided(bgra, stride, Y, Co, Cg, side);
}

void QVYCoCgToBgraConversion(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra, uint64_t count) {
    QVKernels().ycocgToBgra(Y, Co, Cg, bgra, count);
}

uint64_t QVYCoCgToBgraConversionUpsample(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra,
                                         uint64_t count, uint64_t side) {
    return QVKernels().ycocgToBgraUpsample(Y, Co, Cg, bgra, count, side);
}

void QVYCoCgToBgraConversionReference(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra,
                                      uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) toBgra(Y[i], Co[i], Cg[i], bgra + 4 * i);
}

uint64_t QVYCoCgToBgraConversionUpsampleReference(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg,
                                                  uint8_t* bgra, uint64_t count, uint64_t side) {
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

namespace {

// Calls row(y, co, cg, out) for every row of a side x side picture converted into rows stride
// bytes apart: luma row i with chroma row i, or i / 2 when the chroma planes are halved.
template <class Row>
void forEachPictureRow(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra, uint64_t stride,
                       uint64_t side, bool halved, Row row) {
    const uint64_t chromaSide = halved ? side / 2 : side;
    for (uint64_t i = 0; i < side; ++i) {
        const uint64_t c = (halved ? i / 2 : i) * chromaSide;
        row(Y + i * side, Co + c, Cg + c, bgra + i * stride);
    }
}

}  // namespace

void QVYCoCgToBgraRowsReference(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra,
                                uint64_t stride, uint64_t side, bool halved) {
    forEachPictureRow(Y, Co, Cg, bgra, stride, side, halved,
                      [&](const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out) {
                          if (halved)
                              QVYCoCgToBgraConversionUpsampleReference(y, co, cg, out, side, side);
                          else
                              QVYCoCgToBgraConversionReference(y, co, cg, out, side);
                      });
}

// YCoCg to BGRA in vectors. In 16-bit lanes t = Y - cg lies in -127...383, B = t - co and
// R = t + co in -254...510, G = Y + cg in -128...382: no lane overflows, and the unsigned
// saturating pack is the reference's clamp to 0...255.
#if QV_KERNELS_SSE2
namespace {

// 8 pixels from 16-bit Y and chroma already minus 128, stored as 32 bytes of BGRA.
inline void storeBgra8(__m128i y, __m128i co, __m128i cg, uint8_t* out) {
    const __m128i t = _mm_sub_epi16(y, cg);
    const __m128i br = _mm_packus_epi16(_mm_sub_epi16(t, co), _mm_add_epi16(t, co));
    const __m128i ga = _mm_packus_epi16(_mm_add_epi16(y, cg), _mm_set1_epi16(255));
    const __m128i bg = _mm_unpacklo_epi8(br, ga);
    const __m128i ra = _mm_unpackhi_epi8(br, ga);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bg, ra));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(bg, ra));
}

inline __m128i widen8(uint64_t bytes) { return _mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(bytes)), _mm_setzero_si128()); }

inline uint64_t load8(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// 4 chroma samples, each doubled, as 8 bytes.
inline uint64_t doubled4(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    const __m128i c = _mm_cvtsi32_si128(int(v));
    return uint64_t(_mm_cvtsi128_si64(_mm_unpacklo_epi8(c, c)));
}

inline void convert8SSE2(uint64_t y, uint64_t co, uint64_t cg, uint8_t* out) {
    const __m128i bias = _mm_set1_epi16(128);
    storeBgra8(widen8(y), _mm_sub_epi16(widen8(co), bias), _mm_sub_epi16(widen8(cg), bias), out);
}

}  // namespace

void QVYCoCgToBgraConversionSSE2(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra,
                                 uint64_t count) {
    const uint64_t vectorCount = count & ~uint64_t{7};
    for (uint64_t i = 0; i < vectorCount; i += 8) convert8SSE2(load8(Y + i), load8(Co + i), load8(Cg + i), bgra + 4 * i);
    QVYCoCgToBgraConversionReference(Y + vectorCount, Co + vectorCount, Cg + vectorCount, bgra + 4 * vectorCount,
                                     count - vectorCount);
}

namespace {

// Calls row(y, co, cg, out, side) for every picture row of the up-sampling conversion: luma and
// output row i with chroma row i / 2. Sides that are no multiple of 8 go to the reference.
template <class Row>
uint64_t upsampleRows(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra, uint64_t count,
                      uint64_t side, Row row) {
    if (side == 0 || side % 8 != 0) return QVYCoCgToBgraConversionUpsampleReference(Y, Co, Cg, bgra, count, side);
    const uint64_t rows = count / side, half = side / 2;
    for (uint64_t i = 0; i < rows; ++i)
        row(Y + i * side, Co + (i / 2) * half, Cg + (i / 2) * half, bgra + 4 * i * side, side);
    return rows;
}

}  // namespace

uint64_t QVYCoCgToBgraConversionUpsampleSSE2(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra,
                                             uint64_t count, uint64_t side) {
    return upsampleRows(Y, Co, Cg, bgra, count, side,
                        [](const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out, uint64_t width) {
                            for (uint64_t x = 0; x < width; x += 8)
                                convert8SSE2(load8(y + x), doubled4(co + x / 2), doubled4(cg + x / 2), out + 4 * x);
                        });
}

void QVYCoCgToBgraRowsSSE2(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra, uint64_t stride,
                           uint64_t side, bool halved) {
    if (side % 8 != 0) return QVYCoCgToBgraRowsReference(Y, Co, Cg, bgra, stride, side, halved);
    forEachPictureRow(Y, Co, Cg, bgra, stride, side, halved,
                      [&](const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out) {
                          for (uint64_t x = 0; x < side; x += 8)
                              if (halved)
                                  convert8SSE2(load8(y + x), doubled4(co + x / 2), doubled4(cg + x / 2), out + 4 * x);
                              else
                                  convert8SSE2(load8(y + x), load8(co + x), load8(cg + x), out + 4 * x);
                      });
}
#endif

#if QV_KERNELS_AVX2
namespace {

#define QV_AVX2 __attribute__((target("avx2"), always_inline)) inline

// 16 pixels from 16-bit Y and chroma already minus 128 (pixel order), stored as 64 bytes.
QV_AVX2 void storeBgra16(__m256i y, __m256i co, __m256i cg, uint8_t* out) {
    const __m256i t = _mm256_sub_epi16(y, cg);
    // Packs and unpacks work within 128-bit halves: pixels 0-3 and 8-11, then 4-7 and 12-15.
    const __m256i br = _mm256_packus_epi16(_mm256_sub_epi16(t, co), _mm256_add_epi16(t, co));
    const __m256i ga = _mm256_packus_epi16(_mm256_add_epi16(y, cg), _mm256_set1_epi16(255));
    const __m256i bg = _mm256_unpacklo_epi8(br, ga);
    const __m256i ra = _mm256_unpackhi_epi8(br, ga);
    const __m256i lo = _mm256_unpacklo_epi16(bg, ra);
    const __m256i hi = _mm256_unpackhi_epi16(bg, ra);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
}

QV_AVX2 void convert16AVX2(__m128i y, __m128i co, __m128i cg, uint8_t* out) {
    const __m256i bias = _mm256_set1_epi16(128);
    storeBgra16(_mm256_cvtepu8_epi16(y), _mm256_sub_epi16(_mm256_cvtepu8_epi16(co), bias),
                _mm256_sub_epi16(_mm256_cvtepu8_epi16(cg), bias), out);
}

QV_AVX2 __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// 8 chroma samples, each doubled, as 16 bytes.
QV_AVX2 __m128i doubled8(const uint8_t* p) {
    const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_unpacklo_epi8(c, c);
}

#undef QV_AVX2

}  // namespace

__attribute__((target("avx2"))) void QVYCoCgToBgraConversionAVX2(const uint8_t* Y, const uint8_t* Co,
                                                                 const uint8_t* Cg, uint8_t* bgra, uint64_t count) {
    const uint64_t vectorCount = count & ~uint64_t{15};
    for (uint64_t i = 0; i < vectorCount; i += 16) convert16AVX2(load16(Y + i), load16(Co + i), load16(Cg + i), bgra + 4 * i);
    QVYCoCgToBgraConversionSSE2(Y + vectorCount, Co + vectorCount, Cg + vectorCount, bgra + 4 * vectorCount,
                                count - vectorCount);
}

uint64_t QVYCoCgToBgraConversionUpsampleAVX2(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra,
                                             uint64_t count, uint64_t side) {
    const auto row = [](const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out,
                        uint64_t width) __attribute__((target("avx2"))) {
        uint64_t x = 0;
        for (; x + 16 <= width; x += 16)
            convert16AVX2(load16(y + x), doubled8(co + x / 2), doubled8(cg + x / 2), out + 4 * x);
        // Sides of 24 and 8 end on 8 pixels.
        if (x < width) convert8SSE2(load8(y + x), doubled4(co + x / 2), doubled4(cg + x / 2), out + 4 * x);
    };
    return upsampleRows(Y, Co, Cg, bgra, count, side, row);
}

__attribute__((target("avx2"))) void QVYCoCgToBgraRowsAVX2(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg,
                                                           uint8_t* bgra, uint64_t stride, uint64_t side,
                                                           bool halved) {
    if (side % 16 != 0) return QVYCoCgToBgraRowsSSE2(Y, Co, Cg, bgra, stride, side, halved);
    const auto row = [&](const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out)
                         __attribute__((target("avx2"))) {
        for (uint64_t x = 0; x < side; x += 16)
            if (halved)
                convert16AVX2(load16(y + x), doubled8(co + x / 2), doubled8(cg + x / 2), out + 4 * x);
            else
                convert16AVX2(load16(y + x), load16(co + x), load16(cg + x), out + 4 * x);
    };
    forEachPictureRow(Y, Co, Cg, bgra, stride, side, halved, row);
}
#endif

#if QV_KERNELS_AVX2
namespace {

#define QV_AVX2 __attribute__((target("avx2"), always_inline)) inline

// B, G and R of 16 BGRA pixels as 16-bit lanes in pixel order. Each half of the shuffle takes 4
// pixels; the halves are first paired as pixels 0-3 with 8-11 and 4-7 with 12-15 so that the 64-bit
// unpacks come out in pixel order.
QV_AVX2 void splitBgr16(const uint8_t* p, __m256i* b, __m256i* g, __m256i* r) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i first = _mm256_permute2x128_si256(v0, v1, 0x20);   // pixels 0-3 | 8-11
    const __m256i second = _mm256_permute2x128_si256(v0, v1, 0x31);  // pixels 4-7 | 12-15
    const __m256i toBG = _mm256_setr_epi8(0, -1, 4, -1, 8, -1, 12, -1, 1, -1, 5, -1, 9, -1, 13, -1,  //
                                          0, -1, 4, -1, 8, -1, 12, -1, 1, -1, 5, -1, 9, -1, 13, -1);
    const __m256i toR = _mm256_setr_epi8(2, -1, 6, -1, 10, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                         2, -1, 6, -1, 10, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i bg0 = _mm256_shuffle_epi8(first, toBG), bg1 = _mm256_shuffle_epi8(second, toBG);
    *b = _mm256_unpacklo_epi64(bg0, bg1);
    *g = _mm256_unpackhi_epi64(bg0, bg1);
    *r = _mm256_unpacklo_epi64(_mm256_shuffle_epi8(first, toR), _mm256_shuffle_epi8(second, toR));
}

QV_AVX2 __m256i luma16(__m256i b, __m256i g, __m256i r) {
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(r, b), _mm256_add_epi16(g, g)), 2);
}

// Co and Cg in 16- or 32-bit lanes; every intermediate stays within -510...1020.
template <int Bits>
QV_AVX2 void chroma16(__m256i b, __m256i g, __m256i r, __m256i* co, __m256i* cg) {
    if constexpr (Bits == 16) {
        const __m256i bias = _mm256_set1_epi16(128);
        *co = _mm256_add_epi16(_mm256_srai_epi16(_mm256_sub_epi16(r, b), 1), bias);
        *cg = _mm256_add_epi16(_mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(g, g), _mm256_add_epi16(r, b)), 2),
                               bias);
    } else {
        const __m256i bias = _mm256_set1_epi32(128);
        *co = _mm256_add_epi32(_mm256_srai_epi32(_mm256_sub_epi32(r, b), 1), bias);
        *cg = _mm256_add_epi32(_mm256_srai_epi32(_mm256_sub_epi32(_mm256_add_epi32(g, g), _mm256_add_epi32(r, b)), 2),
                               bias);
    }
}

// Two rows of 16 16-bit samples as bytes: the first row's 16 bytes then the second's.
QV_AVX2 __m256i packRows(__m256i a, __m256i b) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
}

QV_AVX2 void store16(uint8_t* out, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v); }

#undef QV_AVX2

}  // namespace

__attribute__((target("avx2"))) void QVBgraToYCoCgConversionAVX2(const uint8_t* bgra, uint8_t* Y, uint8_t* Co,
                                                                 uint8_t* Cg, uint64_t count) {
    const uint64_t vectorCount = count & ~uint64_t{15};
    for (uint64_t i = 0; i < vectorCount; i += 16) {
        __m256i b, g, r, co, cg;
        splitBgr16(bgra + 4 * i, &b, &g, &r);
        chroma16<16>(b, g, r, &co, &cg);
        const __m256i yco = packRows(luma16(b, g, r), co);
        store16(Y + i, _mm256_castsi256_si128(yco));
        store16(Co + i, _mm256_extracti128_si256(yco, 1));
        store16(Cg + i, _mm256_castsi256_si128(packRows(cg, cg)));
    }
    QVBgraToYCoCgConversionSSE2(bgra + 4 * vectorCount, Y + vectorCount, Co + vectorCount, Cg + vectorCount,
                                count - vectorCount);
}

__attribute__((target("avx2"))) void QVBgraToYCoCgConversionDownsampleAVX2(const uint8_t* bgra, uint8_t* Y,
                                                                           uint8_t* Co, uint8_t* Cg, uint64_t count,
                                                                           uint64_t side) {
    if (count != side * side) {
        QVBgraToYCoCgConversionDownsampleSSE2(bgra, Y, Co, Cg, count, side);
        return;
    }
    QVBgraToYCoCgConversionDownsampleStridedAVX2(bgra, side * 4, Y, Co, Cg, side);
}

__attribute__((target("avx2"))) void QVBgraToYCoCgConversionDownsampleStridedAVX2(const uint8_t* bgra,
                                                                                  uint64_t stride, uint8_t* Y,
                                                                                  uint8_t* Co, uint8_t* Cg,
                                                                                  uint64_t side) {
    if (side % 16 != 0) {
        QVBgraToYCoCgConversionDownsampleStridedSSE2(bgra, stride, Y, Co, Cg, side);
        return;
    }
    // Row pairs, 16 pixels of each at a time: 16 + 16 luma and 8 chroma samples.
    const uint64_t half = side / 2;
    const __m256i ones = _mm256_set1_epi16(1);
    // Co of the 8 groups in dwords 0 and 4 after the packs, Cg in dwords 1 and 5.
    const __m256i gather = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (uint64_t i = 0; i < half; ++i) {
        const uint8_t* row0 = bgra + 2 * i * stride;
        const uint8_t* row1 = row0 + stride;
        for (uint64_t x = 0; x < side; x += 16) {
            __m256i b0, g0, r0, b1, g1, r1;
            splitBgr16(row0 + 4 * x, &b0, &g0, &r0);
            splitBgr16(row1 + 4 * x, &b1, &g1, &r1);
            const __m256i y = packRows(luma16(b0, g0, r0), luma16(b1, g1, r1));
            store16(Y + 2 * i * side + x, _mm256_castsi256_si128(y));
            store16(Y + (2 * i + 1) * side + x, _mm256_extracti128_si256(y, 1));
            // Sums of the 2x2 groups in 32-bit lanes (group order), then their truncated means.
            const __m256i b = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_add_epi16(b0, b1), ones), 2);
            const __m256i g = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_add_epi16(g0, g1), ones), 2);
            const __m256i r = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_add_epi16(r0, r1), ones), 2);
            __m256i co, cg;
            chroma16<32>(b, g, r, &co, &cg);
            const __m256i bytes = _mm256_permutevar8x32_epi32(
                _mm256_packus_epi16(_mm256_packs_epi32(co, cg), _mm256_setzero_si256()), gather);
            const __m128i both = _mm256_castsi256_si128(bytes);  // Co of groups 0-7, then Cg
            _mm_storel_epi64(reinterpret_cast<__m128i*>(Co + i * half + x / 2), both);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(Cg + i * half + x / 2), _mm_unpackhi_epi64(both, both));
        }
    }
}
#endif

#if QV_KERNELS_AVX512
QV_AVX512_INTRINSICS_BEGIN
namespace {

#define QV_AVX512 QV_TARGET_AVX512 __attribute__((always_inline)) inline

// Word indices into a pair of registers holding 32 BGRA pixels: word 2n holds pixel n's B and G,
// word 2n + 1 its R and A.
alignas(64) constexpr std::array<int16_t, 32> kEvenWords = [] {
    std::array<int16_t, 32> w{};
    for (size_t i = 0; i < 32; ++i) w[i] = int16_t(2 * i);
    return w;
}();
alignas(64) constexpr std::array<int16_t, 32> kOddWords = [] {
    std::array<int16_t, 32> w{};
    for (size_t i = 0; i < 32; ++i) w[i] = int16_t(2 * i + 1);
    return w;
}();

// B, G and R of 32 BGRA pixels as 16-bit lanes in pixel order.
QV_AVX512 void splitBgr32(const uint8_t* p, __m512i* b, __m512i* g, __m512i* r) {
    const __m512i v0 = _mm512_loadu_si512(p);
    const __m512i v1 = _mm512_loadu_si512(p + 64);
    const __m512i bg = _mm512_permutex2var_epi16(v0, _mm512_load_si512(kEvenWords.data()), v1);
    const __m512i ra = _mm512_permutex2var_epi16(v0, _mm512_load_si512(kOddWords.data()), v1);
    const __m512i low = _mm512_set1_epi16(0xFF);
    *b = _mm512_and_si512(bg, low);
    *g = _mm512_srli_epi16(bg, 8);
    *r = _mm512_and_si512(ra, low);
}

QV_AVX512 __m512i luma32(__m512i b, __m512i g, __m512i r) {
    return _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(r, b), _mm512_add_epi16(g, g)), 2);
}

// Co and Cg in 16- or 32-bit lanes; every intermediate stays within -510...1020.
template <int Bits>
QV_AVX512 void chroma32(__m512i b, __m512i g, __m512i r, __m512i* co, __m512i* cg) {
    if constexpr (Bits == 16) {
        const __m512i bias = _mm512_set1_epi16(128);
        *co = _mm512_add_epi16(_mm512_srai_epi16(_mm512_sub_epi16(r, b), 1), bias);
        *cg = _mm512_add_epi16(_mm512_srai_epi16(_mm512_sub_epi16(_mm512_add_epi16(g, g), _mm512_add_epi16(r, b)), 2),
                               bias);
    } else {
        const __m512i bias = _mm512_set1_epi32(128);
        *co = _mm512_add_epi32(_mm512_srai_epi32(_mm512_sub_epi32(r, b), 1), bias);
        *cg = _mm512_add_epi32(_mm512_srai_epi32(_mm512_sub_epi32(_mm512_add_epi32(g, g), _mm512_add_epi32(r, b)), 2),
                               bias);
    }
}

// Two rows of 32 16-bit samples as bytes: the first row's 32 bytes then the second's. Packs work
// within 128-bit lanes: the permutation restores order.
QV_AVX512 __m512i packRows32(__m512i a, __m512i b) {
    return _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), _mm512_packus_epi16(a, b));
}

QV_AVX512 void store32(uint8_t* out, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v); }

#undef QV_AVX512

}  // namespace

QV_TARGET_AVX512 void QVBgraToYCoCgConversionAVX512(const uint8_t* bgra, uint8_t* Y, uint8_t* Co, uint8_t* Cg,
                                                    uint64_t count) {
    const uint64_t vectorCount = count & ~uint64_t{31};
    for (uint64_t i = 0; i < vectorCount; i += 32) {
        __m512i b, g, r, co, cg;
        splitBgr32(bgra + 4 * i, &b, &g, &r);
        chroma32<16>(b, g, r, &co, &cg);
        const __m512i yco = packRows32(luma32(b, g, r), co);
        store32(Y + i, _mm512_castsi512_si256(yco));
        store32(Co + i, _mm512_extracti64x4_epi64(yco, 1));
        store32(Cg + i, _mm512_castsi512_si256(packRows32(cg, cg)));
    }
    QVBgraToYCoCgConversionAVX2(bgra + 4 * vectorCount, Y + vectorCount, Co + vectorCount, Cg + vectorCount,
                                count - vectorCount);
}

void QVBgraToYCoCgConversionDownsampleAVX512(const uint8_t* bgra, uint8_t* Y, uint8_t* Co, uint8_t* Cg,
                                             uint64_t count, uint64_t side) {
    if (count != side * side) {
        QVBgraToYCoCgConversionDownsampleAVX2(bgra, Y, Co, Cg, count, side);
        return;
    }
    QVBgraToYCoCgConversionDownsampleStridedAVX512(bgra, side * 4, Y, Co, Cg, side);
}

QV_TARGET_AVX512 void QVBgraToYCoCgConversionDownsampleStridedAVX512(const uint8_t* bgra, uint64_t stride, uint8_t* Y,
                                                                     uint8_t* Co, uint8_t* Cg, uint64_t side) {
    if (side % 32 != 0) {
        QVBgraToYCoCgConversionDownsampleStridedAVX2(bgra, stride, Y, Co, Cg, side);
        return;
    }
    // Row pairs, 32 pixels of each at a time: 32 + 32 luma and 16 chroma samples.
    const uint64_t half = side / 2;
    const __m512i ones = _mm512_set1_epi16(1);
    for (uint64_t i = 0; i < half; ++i) {
        const uint8_t* row0 = bgra + 2 * i * stride;
        const uint8_t* row1 = row0 + stride;
        for (uint64_t x = 0; x < side; x += 32) {
            __m512i b0, g0, r0, b1, g1, r1;
            splitBgr32(row0 + 4 * x, &b0, &g0, &r0);
            splitBgr32(row1 + 4 * x, &b1, &g1, &r1);
            const __m512i y = packRows32(luma32(b0, g0, r0), luma32(b1, g1, r1));
            store32(Y + 2 * i * side + x, _mm512_castsi512_si256(y));
            store32(Y + (2 * i + 1) * side + x, _mm512_extracti64x4_epi64(y, 1));
            // Sums of the 2x2 groups in 32-bit lanes (group order), then their truncated means.
            const __m512i b = _mm512_srli_epi32(_mm512_madd_epi16(_mm512_add_epi16(b0, b1), ones), 2);
            const __m512i g = _mm512_srli_epi32(_mm512_madd_epi16(_mm512_add_epi16(g0, g1), ones), 2);
            const __m512i r = _mm512_srli_epi32(_mm512_madd_epi16(_mm512_add_epi16(r0, r1), ones), 2);
            __m512i co, cg;
            chroma32<32>(b, g, r, &co, &cg);
            // Both lie within 0...255, so narrowing each lane keeps what the saturating packs give.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Co + i * half + x / 2), _mm512_cvtepi32_epi8(co));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Cg + i * half + x / 2), _mm512_cvtepi32_epi8(cg));
        }
    }
}

namespace {

// 32 pixels from 16-bit Y and chroma already minus 128 (pixel order), stored as 128 bytes: the
// AVX2 steps on four 128-bit lanes, whose quarters the final permutations put in pixel order.
QV_TARGET_AVX512 __attribute__((always_inline)) inline void storeBgra32(__m512i y, __m512i co, __m512i cg,
                                                                        uint8_t* out) {
    const __m512i t = _mm512_sub_epi16(y, cg);
    const __m512i br = _mm512_packus_epi16(_mm512_sub_epi16(t, co), _mm512_add_epi16(t, co));
    const __m512i ga = _mm512_packus_epi16(_mm512_add_epi16(y, cg), _mm512_set1_epi16(255));
    const __m512i bg = _mm512_unpacklo_epi8(br, ga);
    const __m512i ra = _mm512_unpackhi_epi8(br, ga);
    const __m512i lo = _mm512_unpacklo_epi16(bg, ra);  // per lane: its first 4 pixels
    const __m512i hi = _mm512_unpackhi_epi16(bg, ra);  // per lane: its last 4 pixels
    _mm512_storeu_si512(out, _mm512_permutex2var_epi64(lo, _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), hi));
    _mm512_storeu_si512(out + 64, _mm512_permutex2var_epi64(lo, _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15), hi));
}

// Word i of the result is word i / 2 of the source: 16 chroma samples, each doubled.
alignas(64) constexpr std::array<int16_t, 32> kDoubledWords = [] {
    std::array<int16_t, 32> w{};
    for (size_t i = 0; i < 32; ++i) w[i] = int16_t(i / 2);
    return w;
}();

// 32 samples as 16-bit lanes; 16, each doubled.
QV_TARGET_AVX512 __attribute__((always_inline)) inline __m512i widen32(const uint8_t* p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
QV_TARGET_AVX512 __attribute__((always_inline)) inline __m512i widenDoubled16(const uint8_t* p) {
    const __m256i words = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return _mm512_permutexvar_epi16(_mm512_load_si512(kDoubledWords.data()), _mm512_castsi256_si512(words));
}

}  // namespace

QV_TARGET_AVX512 void QVYCoCgToBgraRowsAVX512(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra,
                                              uint64_t stride, uint64_t side, bool halved) {
    if (side % 32 != 0) return QVYCoCgToBgraRowsAVX2(Y, Co, Cg, bgra, stride, side, halved);
    const __m512i bias = _mm512_set1_epi16(128);
    const uint64_t chromaSide = halved ? side / 2 : side;
    for (uint64_t i = 0; i < side; ++i) {
        const uint8_t* y = Y + i * side;
        const uint64_t c = (halved ? i / 2 : i) * chromaSide;
        uint8_t* out = bgra + i * stride;
        for (uint64_t x = 0; x < side; x += 32) {
            const __m512i co = halved ? widenDoubled16(Co + c + x / 2) : widen32(Co + c + x);
            const __m512i cg = halved ? widenDoubled16(Cg + c + x / 2) : widen32(Cg + c + x);
            storeBgra32(widen32(y + x), _mm512_sub_epi16(co, bias), _mm512_sub_epi16(cg, bias), out + 4 * x);
        }
    }
}
QV_AVX512_INTRINSICS_END
#endif
