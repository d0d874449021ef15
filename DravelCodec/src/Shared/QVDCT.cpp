#include "QVDCT.h"

#include "QVCodecKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include <jpeglib.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

// The library's DCT entry points have no installed header. With its SIMD build (the only one we
// link) the forward transform works on 16-bit elements and the dequantisation table is 16-bit.
#if !defined(WITH_SIMD)
#error "the DCT element types below assume a SIMD build of the JPEG library"
#endif
static_assert(sizeof(JCOEF) == 2 && sizeof(JSAMPLE) == 1);

extern "C" {
void jpeg_fdct_islow(int16_t* data);
#if DRAVEL_JPEG_SIMD
void jsimd_fdct_islow_sse2(int16_t* data);
void jsimd_fdct_islow_avx2(int16_t* data);
void jsimd_idct_islow_sse2(void* dct_table, JCOEFPTR coef_block, JSAMPARRAY output_buf, JDIMENSION output_col);
void jsimd_idct_islow_avx2(void* dct_table, JCOEFPTR coef_block, JSAMPARRAY output_buf, JDIMENSION output_col);
#endif
}

const uint8_t zigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

namespace {

// Sum of 64 samples is at most 16,320, so 14 bits hold it even where 16-bit arithmetic wrapped.
constexpr int kDCMask = 0x3FFF;
constexpr int kLevelShiftDC = 64 * 128;

}  // namespace

void QVDCTInPlacePortable(int16_t* block) {
    jpeg_fdct_islow(block);
    block[0] = int16_t(block[0] - kLevelShiftDC);
}

#if DRAVEL_JPEG_SIMD
namespace {
// The DC wraps in the 16-bit elements; its low 14 bits still hold the sum.
inline void forwardSIMD(void (*kernel)(int16_t*), int16_t* block) {
    kernel(block);
    block[0] = int16_t((block[0] & kDCMask) - kLevelShiftDC);
}
}  // namespace
#endif

#if QV_KERNELS_SSE2
void QVDCTInPlaceSSE2(int16_t* block) {
#if DRAVEL_JPEG_SIMD
    forwardSIMD(jsimd_fdct_islow_sse2, block);
#else
    QVDCTInPlacePortable(block);
#endif
}
#endif

#if QV_KERNELS_AVX2
// The library's AVX2 transform gives the same 16-bit results as its SSE2 one.
void QVDCTInPlaceAVX2(int16_t* block) {
#if DRAVEL_JPEG_SIMD
    forwardSIMD(jsimd_fdct_islow_avx2, block);
#else
    QVDCTInPlaceSSE2(block);
#endif
}
#endif

void QVDCT(const uint8_t* samples, int16_t* out) {
    alignas(16) int16_t block[64];
    for (int i = 0; i < 64; ++i) block[i] = samples[i];
    QVDCTInPlace(block);
    std::memcpy(out, block, sizeof block);
}

void QVDCTInPlace(int16_t* block) { QVKernels().forwardDCT(block); }

bool QVDCTUsesSIMD() { return QVKernels().level != QVSIMDLevel::None; }

void QVDCTReference(const uint8_t* samples, int16_t* out) {
    int16_t block[64];
    for (int i = 0; i < 64; ++i) block[i] = samples[i];
    QVDCTInPlacePortable(block);
    std::memcpy(out, block, sizeof block);
}

int QVQuantizeReference(int16_t* coefficients, const float* forward) {
    for (int i = 0; i < 64; ++i) {
        const float v = std::nearbyint(float(coefficients[i]) * forward[i]);
        // Out of range and NaN products saturate as the vector conversion does.
        if (v >= 32767.0f)
            coefficients[i] = 32767;
        else if (v >= -32768.0f)
            coefficients[i] = int16_t(v);
        else
            coefficients[i] = -32768;
    }
    return 64;
}

uint64_t QVQuantizeNonZeroPortable(int16_t* coefficients, const float* forward) {
    QVQuantizeReference(coefficients, forward);
    uint64_t nonZero = 0;
    for (int i = 0; i < 64; ++i) nonZero |= uint64_t(coefficients[i] != 0) << i;
    return nonZero;
}

int QVQuantize(int16_t* coefficients, const float* forward) {
    QVQuantizeNonZero(coefficients, forward);
    return 64;
}

uint64_t QVQuantizeNonZero(int16_t* coefficients, const float* forward) {
    return QVKernels().quantizeNonZero(coefficients, forward);
}

#if QV_KERNELS_SSE2
uint64_t QVQuantizeNonZeroSSE2(int16_t* coefficients, const float* forward) {
    // The conversion rounds in the current mode, as nearbyint does, and gives INT32_MIN for NaN
    // and out-of-range products; the signed pack then saturates to int16. Only products at or
    // above 2^31 would come out negative, so positive ones are capped first (NaN passes the cap).
    const __m128 cap = _mm_set1_ps(32767.0f);
    const __m128i zero = _mm_setzero_si128();
    auto quantize8 = [&](int i) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + i));
        const __m128 lo = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(c, c), 16));
        const __m128 hi = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(c, c), 16));
        const __m128 qlo = _mm_min_ps(cap, _mm_mul_ps(lo, _mm_loadu_ps(forward + i)));
        const __m128 qhi = _mm_min_ps(cap, _mm_mul_ps(hi, _mm_loadu_ps(forward + i + 4)));
        const __m128i q = _mm_packs_epi32(_mm_cvtps_epi32(qlo), _mm_cvtps_epi32(qhi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(coefficients + i), q);
        return _mm_cmpeq_epi16(q, zero);
    };
    uint64_t zeros = 0;
    for (int i = 0; i < 64; i += 16) {
        const __m128i a = quantize8(i);
        const __m128i b = quantize8(i + 8);
        zeros |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_packs_epi16(a, b)))) << i;
    }
    return ~zeros;
}
#endif

#if QV_KERNELS_AVX2
namespace {

// The SSE2 steps on eight lanes: the same conversions, cap and saturating packs.
__attribute__((target("avx2"))) inline __m256i quantize8AVX2(const int16_t* coefficients, const float* forward) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients));
    const __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(c));
    return _mm256_cvtps_epi32(_mm256_min_ps(_mm256_set1_ps(32767.0f), _mm256_mul_ps(v, _mm256_loadu_ps(forward))));
}

}  // namespace

__attribute__((target("avx2"))) uint64_t QVQuantizeNonZeroAVX2(int16_t* coefficients, const float* forward) {
    const auto quantize8 = [&](int i) __attribute__((target("avx2"))) {
        return quantize8AVX2(coefficients + i, forward + i);
    };
    const __m256i zero = _mm256_setzero_si256();
    uint64_t zeros = 0;
    for (int i = 0; i < 64; i += 32) {
        // Packs work within 128-bit halves: the permutation restores coefficient order.
        const __m256i a = _mm256_permute4x64_epi64(_mm256_packs_epi32(quantize8(i), quantize8(i + 8)), 0xD8);
        const __m256i b = _mm256_permute4x64_epi64(_mm256_packs_epi32(quantize8(i + 16), quantize8(i + 24)), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(coefficients + i), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(coefficients + i + 16), b);
        const __m256i eq = _mm256_permute4x64_epi64(
            _mm256_packs_epi16(_mm256_cmpeq_epi16(a, zero), _mm256_cmpeq_epi16(b, zero)), 0xD8);
        zeros |= uint64_t(uint32_t(_mm256_movemask_epi8(eq))) << i;
    }
    return ~zeros;
}
#endif

#if QV_KERNELS_AVX512
QV_AVX512_INTRINSICS_BEGIN
QV_TARGET_AVX512 uint64_t QVQuantizeNonZeroAVX512(int16_t* coefficients, const float* forward) {
    // The AVX2 steps on sixteen lanes: the same product, cap (NaN passes it) and conversion; the
    // signed pack saturates as before. Packs work within 128-bit lanes: the permutation restores
    // coefficient order (four coefficients a 64-bit element).
    const __m512 cap = _mm512_set1_ps(32767.0f);
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    const auto quantize16 = [&](int i) QV_TARGET_AVX512 {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + i));
        const __m512 v = _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(c));
        return _mm512_cvtps_epi32(_mm512_min_ps(cap, _mm512_mul_ps(v, _mm512_loadu_ps(forward + i))));
    };
    uint64_t nonZero = 0;
    for (int i = 0; i < 64; i += 32) {
        const __m512i q = _mm512_permutexvar_epi64(order, _mm512_packs_epi32(quantize16(i), quantize16(i + 16)));
        _mm512_storeu_si512(coefficients + i, q);
        nonZero |= uint64_t(_mm512_test_epi16_mask(q, q)) << i;
    }
    return nonZero;
}
QV_AVX512_INTRINSICS_END
#endif

namespace {

// The accurate integer inverse transform (islow): 13-bit fixed-point constants, 2 extra
// fractional bits after the column pass, 2^18 descaling with rounding after the row pass.
constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;
constexpr int kPass1Shift = kConstBits - kPass1Bits;
constexpr int kPass2Shift = kConstBits + kPass1Bits + 3;
constexpr int32_t kFix0_298 = 2446, kFix0_390 = 3196, kFix0_541 = 4433, kFix0_765 = 6270, kFix0_899 = 7373,
                  kFix1_175 = 9633, kFix1_501 = 12299, kFix1_847 = 15137, kFix1_961 = 16069, kFix2_053 = 16819,
                  kFix2_562 = 20995, kFix3_072 = 25172;

// One 8-point pass: x[k] is frequency k, out[j] sample j scaled by 2^13, not yet descaled.
// `narrow` gives the width of the sums of two inputs: 16 bits in the SIMD routine, none in the
// reference. Products never overflow T: inputs reach at most 2^15 in the SIMD form (int32) and the
// reference works in int64.
template <class T, class Narrow>
inline void islowPass(const T* x, T* out, Narrow narrow) {
    const T tmp3 = x[2] * (kFix0_541 + kFix0_765) + x[6] * kFix0_541;
    const T tmp2 = x[2] * kFix0_541 + x[6] * (kFix0_541 - kFix1_847);
    const T tmp0 = narrow(x[0] + x[4]) * (T{1} << kConstBits);
    const T tmp1 = narrow(x[0] - x[4]) * (T{1} << kConstBits);
    const T tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;

    const T z3 = narrow(x[3] + x[7]), z4 = narrow(x[1] + x[5]);
    const T z3r = z3 * (kFix1_175 - kFix1_961) + z4 * kFix1_175;
    const T z4r = z3 * kFix1_175 + z4 * (kFix1_175 - kFix0_390);
    const T odd0 = x[7] * (kFix0_298 - kFix0_899) - x[1] * kFix0_899 + z3r;
    const T odd3 = x[1] * (kFix1_501 - kFix0_899) - x[7] * kFix0_899 + z4r;
    const T odd1 = x[5] * (kFix2_053 - kFix2_562) - x[3] * kFix2_562 + z4r;
    const T odd2 = x[3] * (kFix3_072 - kFix2_562) - x[5] * kFix2_562 + z3r;

    out[0] = tmp10 + odd3;
    out[7] = tmp10 - odd3;
    out[1] = tmp11 + odd2;
    out[6] = tmp11 - odd2;
    out[2] = tmp12 + odd1;
    out[5] = tmp12 - odd1;
    out[3] = tmp13 + odd0;
    out[4] = tmp13 - odd0;
}

template <class T>
inline T descale(T v, int shift) {
    return (v + (T{1} << (shift - 1))) >> shift;
}

inline int32_t wrap16(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }
inline int32_t saturate16(int32_t v) { return std::clamp(v, -32768, 32767); }

// The column pass: each result descaled and stored through `store`.
template <class T, class Narrow, class Store>
void islowColumns(const T* dequantised, T* workspace, Narrow narrow, Store store) {
    T x[8], y[8];
    for (int c = 0; c < 8; ++c) {
        for (int k = 0; k < 8; ++k) x[k] = dequantised[8 * k + c];
        islowPass(x, y, narrow);
        for (int r = 0; r < 8; ++r) workspace[8 * r + c] = store(descale(y[r], kPass1Shift));
    }
}

// The row pass: each result descaled and made a sample by `finish`.
template <class T, class Narrow, class Finish>
void islowRows(const T* workspace, uint8_t* out, Narrow narrow, Finish finish) {
    T y[8];
    for (int r = 0; r < 8; ++r) {
        islowPass(workspace + 8 * r, y, narrow);
        for (int c = 0; c < 8; ++c) out[8 * r + c] = finish(descale(y[c], kPass2Shift));
    }
}

// Saturated to 16 bits, then to a signed byte, then shifted to 0...255.
inline uint8_t finishSample(int32_t v) { return uint8_t(std::clamp(v, -128, 127) + 128); }

}  // namespace

void QVIDCTPortable(const int16_t* coefficients, const int16_t* inverse, uint8_t* out) {
    int32_t dequantised[64];
    int32_t workspace[64];
    for (int i = 0; i < 64; ++i) dequantised[i] = wrap16(int32_t(coefficients[i]) * inverse[i]);
    if (std::all_of(coefficients + 8, coefficients + 64, [](int16_t c) { return c == 0; })) {
        // The SIMD routine's shortcut when only the first row has coefficients: the column pass is
        // a 16-bit shift, which wraps where the full pass would saturate.
        for (int c = 0; c < 8; ++c)
            for (int r = 0; r < 8; ++r) workspace[8 * r + c] = wrap16(dequantised[c] * (1 << kPass1Bits));
    } else {
        islowColumns(dequantised, workspace, wrap16, saturate16);
    }
    islowRows(workspace, out, wrap16, finishSample);
}

void QVIDCTFirstRowToPlanePortable(const int16_t* coefficients, const int16_t* inverse, uint8_t* out,
                                   size_t stride) {
    // The first-row shortcut gives every column pass's results alike down the column, so one row
    // pass gives all eight rows.
    int32_t x[8], y[8];
    for (int c = 0; c < 8; ++c) x[c] = wrap16(wrap16(int32_t(coefficients[c]) * inverse[c]) * (1 << kPass1Bits));
    islowPass(x, y, wrap16);
    uint8_t row[8];
    for (int c = 0; c < 8; ++c) row[c] = finishSample(descale(y[c], kPass2Shift));
    for (int r = 0; r < 8; ++r) std::memcpy(out + size_t(r) * stride, row, 8);
}

namespace {

// True when a coefficient of the first column below the DC is not 0; otherwise the vector
// routine takes its first-row shortcut.
inline bool lowerRowsInFirstColumn(const int16_t* coefficients) {
    int32_t any = 0;
    for (int k = 1; k < 8; ++k) any |= coefficients[8 * k];
    return any != 0;
}

// A row pass on a lone first term gives that term in all eight places: each row's one value from
// its column pass result.
inline uint8_t firstColumnRowValue(int32_t column) {
    return finishSample(descale(saturate16(descale(column, kPass1Shift)) * (1 << kConstBits), kPass2Shift));
}

}  // namespace

void QVIDCTFirstColumnToPlanePortable(const int16_t* coefficients, const int16_t* inverse, uint8_t* out,
                                      size_t stride) {
    if (!lowerRowsInFirstColumn(coefficients)) return QVIDCTFirstRowToPlanePortable(coefficients, inverse, out, stride);
    // One column pass; the other columns' are 0.
    int32_t x[8], y[8];
    for (int k = 0; k < 8; ++k) x[k] = wrap16(int32_t(coefficients[8 * k]) * inverse[8 * k]);
    islowPass(x, y, wrap16);
    for (int r = 0; r < 8; ++r) std::memset(out + size_t(r) * stride, firstColumnRowValue(y[r]), 8);
}

void QVIDCTFirstRowToPlane(const int16_t* coefficients, const int16_t* inverse, uint8_t* out, size_t stride) {
    QVKernels().inverseDCTFirstRowToPlane(coefficients, inverse, out, stride);
}

void QVIDCTFirstColumnToPlane(const int16_t* coefficients, const int16_t* inverse, uint8_t* out, size_t stride) {
    QVKernels().inverseDCTFirstColumnToPlane(coefficients, inverse, out, stride);
}

#if QV_KERNELS_SSE2
namespace {

// islowPass as a product: each result is a sum of 16-bit constants times five pairs of 16-bit
// terms, (x0 + x4, x0 - x4), (x2, x6), (x3 + x7, x1 + x5), (x1, x7) and (x3, x5), the sums wrapped
// to 16 bits as the pass narrows them. Every product and sum is exact in 32 bits, as in the pass.
struct PairConstants {
    int16_t c[5][8][2];  // pair, result, the pair's two constants
};

constexpr PairConstants kRowPassPairs = [] {
    PairConstants t{};
    const int32_t a = kFix0_541 + kFix0_765, b = kFix0_541, c = kFix0_541, d = kFix0_541 - kFix1_847;
    const int32_t e = kFix1_175 - kFix1_961, f = kFix1_175, g = kFix1_175, h = kFix1_175 - kFix0_390;
    // Even part: tmp10 = tmp0 + tmp3 (results 0, 7), tmp13 = tmp0 - tmp3 (3, 4), tmp11 = tmp1 + tmp2
    // (1, 6), tmp12 = tmp1 - tmp2 (2, 5).
    const int32_t even[8][4] = {{1 << kConstBits, 0, a, b},  {0, 1 << kConstBits, c, d},
                                {0, 1 << kConstBits, -c, -d}, {1 << kConstBits, 0, -a, -b},
                                {1 << kConstBits, 0, -a, -b}, {0, 1 << kConstBits, -c, -d},
                                {0, 1 << kConstBits, c, d},  {1 << kConstBits, 0, a, b}};
    // Odd part: odd3 (+ in 0, - in 7) = x1 (1.501 - 0.899) - x7 0.899 + z4r; odd2 (1, 6) = x3 (3.072 -
    // 2.562) - x5 2.562 + z3r; odd1 (2, 5) = x5 (2.053 - 2.562) - x3 2.562 + z4r; odd0 (3, 4) = x7
    // (0.298 - 0.899) - x1 0.899 + z3r; z3r = z3 e + z4 f, z4r = z3 g + z4 h.
    const int32_t odd[4][6] = {{e, f, -kFix0_899, kFix0_298 - kFix0_899, 0, 0},
                               {g, h, 0, 0, -kFix2_562, kFix2_053 - kFix2_562},
                               {e, f, 0, 0, kFix3_072 - kFix2_562, -kFix2_562},
                               {g, h, kFix1_501 - kFix0_899, -kFix0_899, 0, 0}};
    for (int r = 0; r < 8; ++r) {
        const int sign = r < 4 ? 1 : -1;
        const int32_t* o = odd[r < 4 ? 3 - r : r - 4];
        for (int k = 0; k < 2; ++k) {
            t.c[0][r][k] = int16_t(even[r][k]);
            t.c[1][r][k] = int16_t(even[r][2 + k]);
            t.c[2][r][k] = int16_t(sign * o[k]);
            t.c[3][r][k] = int16_t(sign * o[2 + k]);
            t.c[4][r][k] = int16_t(sign * o[4 + k]);
        }
    }
    return t;
}();

inline uint32_t pairOf(int32_t first, int32_t second) {
    return uint32_t(uint16_t(first)) | uint32_t(uint16_t(second)) << 16;
}

// The pass's results 0...3 and 4...7 as 32-bit lanes, not yet descaled.
inline void islowPassSSE2(const int32_t* x, __m128i* low, __m128i* high) {
    const uint32_t pairs[5] = {pairOf(wrap16(x[0] + x[4]), wrap16(x[0] - x[4])), pairOf(x[2], x[6]),
                               pairOf(wrap16(x[3] + x[7]), wrap16(x[1] + x[5])), pairOf(x[1], x[7]),
                               pairOf(x[3], x[5])};
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    for (int j = 0; j < 5; ++j) {
        const __m128i p = _mm_set1_epi32(int32_t(pairs[j]));
        lo = _mm_add_epi32(lo, _mm_madd_epi16(p, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRowPassPairs.c[j][0]))));
        hi = _mm_add_epi32(hi, _mm_madd_epi16(p, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRowPassPairs.c[j][4]))));
    }
    *low = lo;
    *high = hi;
}

// (v + 2^(shift - 1)) >> shift in each 32-bit lane.
template <int Shift>
inline __m128i descaleSSE2(__m128i v) {
    return _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(1 << (Shift - 1))), Shift);
}

// Eight 16-bit values saturated to signed bytes and shifted to 0...255, in the low 8 bytes.
inline uint64_t finishSSE2(__m128i words) {
    return uint64_t(_mm_cvtsi128_si64(_mm_xor_si128(_mm_packs_epi16(words, words), _mm_set1_epi8(int8_t(0x80)))));
}

}  // namespace

void QVIDCTFirstRowToPlaneSSE2(const int16_t* coefficients, const int16_t* inverse, uint8_t* out, size_t stride) {
    int32_t x[8];
    for (int c = 0; c < 8; ++c) x[c] = wrap16(wrap16(int32_t(coefficients[c]) * inverse[c]) * (1 << kPass1Bits));
    __m128i lo, hi;
    islowPassSSE2(x, &lo, &hi);
    const uint64_t row = finishSSE2(_mm_packs_epi32(descaleSSE2<kPass2Shift>(lo), descaleSSE2<kPass2Shift>(hi)));
    for (int r = 0; r < 8; ++r) std::memcpy(out + size_t(r) * stride, &row, 8);
}

void QVIDCTFirstColumnToPlaneSSE2(const int16_t* coefficients, const int16_t* inverse, uint8_t* out, size_t stride) {
    if (!lowerRowsInFirstColumn(coefficients)) return QVIDCTFirstRowToPlaneSSE2(coefficients, inverse, out, stride);
    int32_t x[8];
    for (int k = 0; k < 8; ++k) x[k] = wrap16(int32_t(coefficients[8 * k]) * inverse[8 * k]);
    __m128i lo, hi;
    islowPassSSE2(x, &lo, &hi);
    // Saturated to 16 bits, then (v * 2^13 + 2^17) >> 18, which is (v + 16) >> 5; a sum that
    // saturates at the top still clamps to 127.
    const __m128i column = _mm_packs_epi32(descaleSSE2<kPass1Shift>(lo), descaleSSE2<kPass1Shift>(hi));
    const uint64_t values = finishSSE2(_mm_srai_epi16(_mm_adds_epi16(column, _mm_set1_epi16(16)), 5));
    for (int r = 0; r < 8; ++r) {
        const uint64_t row = 0x0101010101010101ull * ((values >> (8 * r)) & 0xFF);
        std::memcpy(out + size_t(r) * stride, &row, 8);
    }
}
#endif

#if DRAVEL_JPEG_SIMD
namespace {
// The library's routines read the block and the steps as aligned vectors and write rows through
// pointers: aligned copies in, rows stride bytes apart out.
// They only read the block and the steps; callers that keep both 32-byte aligned save the copies.
inline void inverseSIMD(void (*kernel)(void*, JCOEFPTR, JSAMPARRAY, JDIMENSION), const int16_t* coefficients,
                        const int16_t* inverse, uint8_t* out, size_t stride) {
    JSAMPROW rows[8];
    for (int r = 0; r < 8; ++r) rows[r] = out + stride * r;
    if (((reinterpret_cast<uintptr_t>(coefficients) | reinterpret_cast<uintptr_t>(inverse)) & 31) == 0) {
        kernel(const_cast<int16_t*>(inverse), const_cast<int16_t*>(coefficients), rows, 0);
        return;
    }
    alignas(32) int16_t block[64];
    alignas(32) int16_t steps[64];
    std::memcpy(block, coefficients, sizeof block);
    std::memcpy(steps, inverse, sizeof steps);
    kernel(steps, block, rows, 0);
}
}  // namespace
#endif

void QVIDCTToPlanePortable(const int16_t* coefficients, const int16_t* inverse, uint8_t* out, size_t stride) {
    alignas(16) uint8_t samples[64];
    QVIDCTPortable(coefficients, inverse, samples);
    for (int r = 0; r < 8; ++r) std::memcpy(out + size_t(r) * stride, samples + 8 * r, 8);
}

#if QV_KERNELS_SSE2
void QVIDCTToPlaneSSE2(const int16_t* coefficients, const int16_t* inverse, uint8_t* out, size_t stride) {
#if DRAVEL_JPEG_SIMD
    inverseSIMD(jsimd_idct_islow_sse2, coefficients, inverse, out, stride);
#else
    QVIDCTToPlanePortable(coefficients, inverse, out, stride);
#endif
}

void QVIDCTSSE2(const int16_t* coefficients, const int16_t* inverse, uint8_t* out) {
    QVIDCTToPlaneSSE2(coefficients, inverse, out, 8);
}
#endif

#if QV_KERNELS_AVX2
// The library's AVX2 transform: the SSE2 routine's arithmetic, 16-bit wraps and saturations
// included, two rows to a register.
void QVIDCTToPlaneAVX2(const int16_t* coefficients, const int16_t* inverse, uint8_t* out, size_t stride) {
#if DRAVEL_JPEG_SIMD
    inverseSIMD(jsimd_idct_islow_avx2, coefficients, inverse, out, stride);
#else
    QVIDCTToPlaneSSE2(coefficients, inverse, out, stride);
#endif
}

void QVIDCTAVX2(const int16_t* coefficients, const int16_t* inverse, uint8_t* out) {
    QVIDCTToPlaneAVX2(coefficients, inverse, out, 8);
}
#endif

uint8_t QVIDCTFlatValue(int16_t dc, int16_t step) {
    // The first-row shortcut's 16-bit shift, then the row pass on a lone DC term.
    const int32_t column = wrap16(wrap16(int32_t(dc) * step) * (1 << kPass1Bits));
    const int32_t v = descale(column * (1 << kConstBits), kPass2Shift);
    return uint8_t(std::clamp(v, -128, 127) + 128);
}

void QVIDCT(const int16_t* coefficients, const int16_t* inverse, uint8_t* out) {
    QVKernels().inverseDCT(coefficients, inverse, out);
}

void QVIDCTReference(int16_t* coefficients, const int16_t* inverse, uint8_t* out) {
    // The DC carries the level shift: + 1024 gives + 128 after descaling. Wider arithmetic than
    // any input needs, and results clamped by comparison.
    coefficients[0] = int16_t(coefficients[0] * inverse[0] + 1024);
    int64_t dequantised[64];
    int64_t workspace[64];
    dequantised[0] = coefficients[0];
    for (int i = 1; i < 64; ++i) dequantised[i] = int64_t(coefficients[i]) * inverse[i];
    const auto wide = [](int64_t v) { return v; };
    islowColumns(dequantised, workspace, wide, wide);
    islowRows(workspace, out, wide, [](int64_t v) { return uint8_t(std::clamp<int64_t>(v, 0, 255)); });
}

int QVConvertBlockU8ToCoef(const uint8_t* samples, int16_t* out) {
    for (int i = 0; i < 64; ++i) out[i] = samples[i];
    return 64;
}

void QVZeroForwardCoefRange(int32_t* coefficients, int32_t from, int32_t to) {
    for (int32_t k = std::max(from, 0); k < std::min(to, 64); ++k) coefficients[zigzag[k]] = 0;
}

namespace {

template <class T>
void printMatrix(const T* m) {
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) std::printf("%d ", int(m[8 * r + c]));
        std::printf("\n");
    }
}

}  // namespace

void QVPrintMatrixi8(const uint8_t* m) { printMatrix(m); }
void QVPrintMatrixi16(const int16_t* m) { printMatrix(m); }
void QVPrintMatrixi32(const int32_t* m) { printMatrix(m); }
