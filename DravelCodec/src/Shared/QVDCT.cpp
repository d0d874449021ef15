#include "QVDCT.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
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
void jpeg_idct_islow(j_decompress_ptr cinfo, jpeg_component_info* compptr, JCOEFPTR coef_block,
                     JSAMPARRAY output_buf, JDIMENSION output_col);
#if DRAVEL_JPEG_SIMD
void jsimd_fdct_islow_sse2(int16_t* data);
void jsimd_fdct_islow_avx2(int16_t* data);
void jsimd_idct_islow_sse2(void* dct_table, JCOEFPTR coef_block, JSAMPARRAY output_buf, JDIMENSION output_col);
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
// The library's post-IDCT range table is indexed by the descaled value & 1023, 128 entries in.
constexpr int kRangeMask = 1023;
constexpr int kRangeCentre = 128;

struct RangeLimit {
    JSAMPLE table[kRangeCentre + kRangeMask + 1];
    explicit RangeLimit(int shift) {
        std::memset(table, 0, sizeof table);
        // Indices at or above the split are negative values wrapped to 10 bits.
        const int split = shift ? 512 : 640;
        for (int i = 0; i <= kRangeMask; ++i) {
            const int value = (i < split ? i : i - (kRangeMask + 1)) + shift;
            table[kRangeCentre + i] = JSAMPLE(std::clamp(value, 0, 255));
        }
    }
};

// Runs the library's C inverse DCT; shift 128 gives the usual level shift, 0 none.
void libraryIdct(const int16_t* coefficients, const int16_t* steps, uint8_t* out, int shift) {
    static const RangeLimit levelShifted(128);
    static const RangeLimit unshifted(0);
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.sample_range_limit = const_cast<JSAMPLE*>(shift ? levelShifted.table : unshifted.table);
    int16_t table[64];
    std::copy(steps, steps + 64, table);
    jpeg_component_info component;
    std::memset(&component, 0, sizeof component);
    component.dct_table = table;
    JCOEF block[64];
    std::copy(coefficients, coefficients + 64, block);
    JSAMPROW rows[8];
    for (int r = 0; r < 8; ++r) rows[r] = out + 8 * r;
    jpeg_idct_islow(&cinfo, &component, block, rows, 0);
}

}  // namespace

bool QVDCTUsesSIMD() { return DRAVEL_JPEG_SIMD != 0; }

#if DRAVEL_JPEG_SIMD
namespace {
// The library's AVX2 transform gives the same 16-bit results as its SSE2 one.
using ForwardKernel = void (*)(int16_t*);
const ForwardKernel kForwardKernel = __builtin_cpu_supports("avx2") ? jsimd_fdct_islow_avx2 : jsimd_fdct_islow_sse2;

// The DC wraps in the 16-bit elements; its low 14 bits still hold the sum.
inline void forwardSIMD(ForwardKernel kernel, int16_t* block) {
    kernel(block);
    block[0] = int16_t((block[0] & kDCMask) - kLevelShiftDC);
}
}  // namespace
#endif

void QVDCTInPlaceSSE2(int16_t* block) {
#if DRAVEL_JPEG_SIMD
    forwardSIMD(jsimd_fdct_islow_sse2, block);
#else
    QVDCTInPlace(block);
#endif
}

void QVDCT(const uint8_t* samples, int16_t* out) {
    alignas(16) int16_t block[64];
    for (int i = 0; i < 64; ++i) block[i] = samples[i];
    QVDCTInPlace(block);
    std::memcpy(out, block, sizeof block);
}

void QVDCTInPlace(int16_t* block) {
#if DRAVEL_JPEG_SIMD
    forwardSIMD(kForwardKernel, block);
#else
    jpeg_fdct_islow(block);
    block[0] = int16_t(block[0] - kLevelShiftDC);
#endif
}

void QVDCTReference(const uint8_t* samples, int16_t* out) {
    int16_t block[64];
    for (int i = 0; i < 64; ++i) block[i] = samples[i];
    jpeg_fdct_islow(block);
    block[0] = int16_t(block[0] - kLevelShiftDC);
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

int QVQuantize(int16_t* coefficients, const float* forward) {
#if defined(__SSE2__)
    QVQuantizeNonZero(coefficients, forward);
    return 64;
#else
    return QVQuantizeReference(coefficients, forward);
#endif
}

uint64_t QVQuantizeNonZeroSSE2(int16_t* coefficients, const float* forward) {
#if defined(__SSE2__)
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
#else
    QVQuantizeReference(coefficients, forward);
    uint64_t nonZero = 0;
    for (int i = 0; i < 64; ++i) nonZero |= uint64_t(coefficients[i] != 0) << i;
    return nonZero;
#endif
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// The SSE2 steps on eight lanes: the same conversions, cap and saturating packs.
__attribute__((target("avx2"))) inline __m256i quantize8AVX2(const int16_t* coefficients, const float* forward) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients));
    const __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(c));
    return _mm256_cvtps_epi32(_mm256_min_ps(_mm256_set1_ps(32767.0f), _mm256_mul_ps(v, _mm256_loadu_ps(forward))));
}

__attribute__((target("avx2"))) uint64_t quantizeNonZeroAVX2(int16_t* coefficients, const float* forward) {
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

using QuantizeKernel = uint64_t (*)(int16_t*, const float*);
const QuantizeKernel kQuantizeKernel = __builtin_cpu_supports("avx2") ? quantizeNonZeroAVX2 : QVQuantizeNonZeroSSE2;

}  // namespace

uint64_t QVQuantizeNonZero(int16_t* coefficients, const float* forward) { return kQuantizeKernel(coefficients, forward); }
#else
uint64_t QVQuantizeNonZero(int16_t* coefficients, const float* forward) {
    return QVQuantizeNonZeroSSE2(coefficients, forward);
}
#endif

void QVIDCT(const int16_t* coefficients, const int16_t* inverse, uint8_t* out) {
#if DRAVEL_JPEG_SIMD
    alignas(16) int16_t block[64];
    alignas(16) int16_t steps[64];
    std::memcpy(block, coefficients, sizeof block);
    std::memcpy(steps, inverse, sizeof steps);
    JSAMPROW rows[8];
    for (int r = 0; r < 8; ++r) rows[r] = out + 8 * r;
    jsimd_idct_islow_sse2(steps, block, rows, 0);
#else
    libraryIdct(coefficients, inverse, out, 128);
#endif
}

void QVIDCTReference(int16_t* coefficients, const int16_t* inverse, uint8_t* out) {
    int16_t steps[64];
    std::memcpy(steps, inverse, sizeof steps);
    coefficients[0] = int16_t(coefficients[0] * inverse[0] + 1024);
    steps[0] = 1;
    libraryIdct(coefficients, steps, out, 0);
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
