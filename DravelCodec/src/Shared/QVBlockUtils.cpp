#include "QVBlockUtils.h"

#include "QVCodecKernels.h"

#include <DravelCodec/BilinearInterpolation.h>
#include <DravelCodec/QVCodecAssert.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kTile = 64;
constexpr size_t kTileStride = kTile * 4;

void copyRows(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, size_t rowBytes,
              int64_t rows) {
    for (int64_t r = 0; r < rows; ++r)
        std::memcpy(dst + size_t(r) * dstStride, src + size_t(r) * srcStride, rowBytes);
}

// Mean over f x f squares: the sum of f * f bytes (at most 64 * 255, so 16 bits suffice)
// shifted by log2(f * f).
template <int F>
constexpr int kMeanShift = F == 2 ? 2 : F == 4 ? 4 : 6;

template <int F>
void scaleDownByScalar(const uint8_t* src, uint8_t* dst) {
    constexpr int n = kTile / F;
    for (int oy = 0; oy < n; ++oy) {
        uint16_t columns[kTileStride] = {};
        for (int dy = 0; dy < F; ++dy) {
            const uint8_t* row = src + size_t(oy * F + dy) * kTileStride;
            for (size_t i = 0; i < kTileStride; ++i) columns[i] = uint16_t(columns[i] + row[i]);
        }
        uint8_t* out = dst + size_t(oy) * n * 4;
        for (int ox = 0; ox < n; ++ox)
            for (int c = 0; c < 4; ++c) {
                uint32_t sum = 0;
                for (int dx = 0; dx < F; ++dx) sum += columns[(ox * F + dx) * 4 + c];
                out[ox * 4 + c] = uint8_t(sum >> kMeanShift<F>);
            }
    }
}

#if defined(__SSE2__)
// The same sums with SSE2: the f rows are added as 16-bit lanes, 16 registers of 4 pixels
// split in halves (lo: pixels 0-1, hi: pixels 2-3), then neighbouring pixels are folded.
template <int F>
void scaleDownBySSE2(const uint8_t* src, uint8_t* dst) {
    constexpr int n = kTile / F;
    const __m128i zero = _mm_setzero_si128();
    for (int oy = 0; oy < n; ++oy) {
        __m128i lo[16], hi[16];
        for (int k = 0; k < 16; ++k) lo[k] = hi[k] = zero;
        for (int dy = 0; dy < F; ++dy) {
            const uint8_t* row = src + size_t(oy * F + dy) * kTileStride;
            for (int k = 0; k < 16; ++k) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k * 16));
                lo[k] = _mm_add_epi16(lo[k], _mm_unpacklo_epi8(v, zero));
                hi[k] = _mm_add_epi16(hi[k], _mm_unpackhi_epi8(v, zero));
            }
        }
        uint8_t* out = dst + size_t(oy) * n * 4;
        auto store2 = [&](__m128i twoPixels, int index) {  // two output pixels as 16-bit lanes
            const __m128i bytes = _mm_packus_epi16(_mm_srli_epi16(twoPixels, kMeanShift<F>), zero);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + index * 4), bytes);
        };
        if constexpr (F == 2) {
            for (int k = 0; k < 16; ++k) {
                const __m128i a = _mm_add_epi16(lo[k], _mm_srli_si128(lo[k], 8));  // pixels 0 + 1
                const __m128i b = _mm_add_epi16(hi[k], _mm_srli_si128(hi[k], 8));  // pixels 2 + 3
                store2(_mm_unpacklo_epi64(a, b), k * 2);
            }
        } else {
            __m128i quad[16];  // lanes 0-3: the sum of the register's 4 pixels
            for (int k = 0; k < 16; ++k) {
                const __m128i s = _mm_add_epi16(lo[k], hi[k]);
                quad[k] = _mm_add_epi16(s, _mm_srli_si128(s, 8));
            }
            if constexpr (F == 4) {
                for (int k = 0; k < 16; k += 2) store2(_mm_unpacklo_epi64(quad[k], quad[k + 1]), k);
            } else {
                for (int k = 0; k < 16; k += 4)
                    store2(_mm_unpacklo_epi64(_mm_add_epi16(quad[k], quad[k + 1]), _mm_add_epi16(quad[k + 2], quad[k + 3])),
                           k / 2);
            }
        }
    }
}
#endif

// Each output row group is built once from its source row and copied to the other f - 1 rows.
template <int F>
void scaleUpBy(const uint8_t* src, uint8_t* dst, size_t dstStride = kTileStride) {
    constexpr int n = kTile / F;
    for (int sy = 0; sy < n; ++sy) {
        const uint8_t* srcRow = src + size_t(sy) * n * 4;
        uint8_t* first = dst + size_t(sy * F) * dstStride;
        for (int sx = 0; sx < n; ++sx) {
            uint32_t pixel;
            std::memcpy(&pixel, srcRow + sx * 4, 4);
            for (int dx = 0; dx < F; ++dx) std::memcpy(first + (sx * F + dx) * 4, &pixel, 4);
        }
        for (int dy = 1; dy < F; ++dy) std::memcpy(first + size_t(dy) * dstStride, first, kTileStride);
    }
}

uint8_t truncateToByte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return uint8_t(v);
}

}  // namespace

void QVPaste(uint32_t x, int32_t y, uint32_t width, int64_t height, size_t srcStride, size_t dstStride,
             const uint8_t* src, uint8_t* dst) {
    if (height <= 0) return;
    copyRows(src, srcStride, dst + ptrdiff_t(y) * ptrdiff_t(dstStride) + size_t(x) * 4, dstStride,
             size_t(width) * 4, height);
}

void QVCut(uint32_t x, int32_t y, uint32_t width, int64_t height, size_t srcStride, size_t dstStride,
           const uint8_t* src, uint8_t* dst) {
    if (height <= 0) return;
    copyRows(src + ptrdiff_t(y) * ptrdiff_t(srcStride) + size_t(x) * 4, srcStride, dst, dstStride,
             size_t(width) * 4, height);
}

bool QVCutBlock(int32_t bx, int32_t by, size_t blockSize, size_t stride, size_t bytesPerSample,
                const uint8_t* src, uint8_t* dst) {
    const size_t rowBytes = blockSize * bytesPerSample;
    const uint8_t* origin = src + (size_t(by) * stride + size_t(bx) * bytesPerSample) * blockSize;
    if (blockSize != 8 || bytesPerSample != 1) {
        copyRows(origin, stride, dst, rowBytes, rowBytes, int64_t(blockSize));
        return false;
    }
    // The transform's hot path: each 8-sample row is one 64-bit word, compared with the first
    // sample repeated eight times.
    const uint64_t first = uint64_t{origin[0]} * 0x0101010101010101ull;
    uint64_t differs = 0;
    for (size_t r = 0; r < 8; ++r) {
        uint64_t row;
        std::memcpy(&row, origin + r * stride, 8);
        std::memcpy(dst + r * 8, &row, 8);
        differs |= row ^ first;
    }
    return differs == 0;
}

bool QVCutBlockWidenedPortable(int32_t bx, int32_t by, size_t stride, const uint8_t* src, int16_t* dst) {
    uint8_t samples[64];
    const bool uniform = QVCutBlock(bx, by, 8, stride, 1, src, samples);
    for (int i = 0; i < 64; ++i) dst[i] = samples[i];
    return uniform;
}

#if QV_KERNELS_SSE2
bool QVCutBlockWidenedSSE2(int32_t bx, int32_t by, size_t stride, const uint8_t* src, int16_t* dst) {
    const uint8_t* origin = src + (size_t(by) * stride + size_t(bx)) * 8;
    const __m128i zero = _mm_setzero_si128();
    const __m128i first = _mm_set1_epi8(char(origin[0]));
    __m128i differs = zero;
    for (size_t r = 0; r < 8; ++r) {
        const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(origin + r * stride));
        differs = _mm_or_si128(differs, _mm_xor_si128(row, first));
        _mm_store_si128(reinterpret_cast<__m128i*>(dst + r * 8), _mm_unpacklo_epi8(row, zero));
    }
    // Only the low 8 lanes hold samples.
    return (_mm_movemask_epi8(_mm_cmpeq_epi8(differs, zero)) & 0xFF) == 0xFF;
}
#endif

#if QV_KERNELS_AVX2
// Two rows per 32-byte store: the AVX2 transform then loads whole stores, never straddling two.
__attribute__((target("avx2"))) bool QVCutBlockWidenedAVX2(int32_t bx, int32_t by, size_t stride, const uint8_t* src,
                                                           int16_t* dst) {
    const uint8_t* origin = src + (size_t(by) * stride + size_t(bx)) * 8;
    const __m128i first = _mm_set1_epi8(char(origin[0]));
    __m128i differs = _mm_setzero_si128();
    for (size_t r = 0; r < 8; r += 2) {
        const __m128i rows = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(origin + r * stride)),
                                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(origin + (r + 1) * stride)));
        differs = _mm_or_si128(differs, _mm_xor_si128(rows, first));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + r * 8), _mm256_cvtepu8_epi16(rows));
    }
    return _mm_testz_si128(differs, differs) != 0;
}
#endif

bool QVCutBlockWidened(int32_t bx, int32_t by, size_t stride, const uint8_t* src, int16_t* dst) {
    return QVKernels().cutBlockWidened(bx, by, stride, src, dst);
}

void QVPasteBlock(int32_t bx, int32_t by, size_t blockSize, size_t stride, size_t bytesPerSample,
                  const uint8_t* src, uint8_t* dst) {
    const size_t rowBytes = blockSize * bytesPerSample;
    uint8_t* origin = dst + (size_t(by) * stride + size_t(bx) * bytesPerSample) * blockSize;
    if (blockSize == 8 && bytesPerSample == 1) {
        for (size_t r = 0; r < 8; ++r) std::memcpy(origin + r * stride, src + r * 8, 8);
        return;
    }
    copyRows(src, rowBytes, origin, stride, rowBytes, int64_t(blockSize));
}

int32_t QVCompareBlocks(int32_t bx, int32_t by, size_t blockSize, size_t stride, const uint8_t* a,
                        const uint8_t* b) {
    const size_t offset = (size_t(by) * stride + size_t(bx) * 4) * blockSize;
    for (size_t r = 0; r < blockSize; ++r) {
        const int cmp = std::memcmp(b + offset + r * stride, a + offset + r * stride, blockSize * 4);
        if (cmp != 0) return cmp;
    }
    return 0;
}

void QVScaleDownBlock(const uint8_t* src, int32_t srcBlockSize, int32_t scale, uint8_t* dst) {
    QVCodecFatalAssert(srcBlockSize == 64);
    switch (scale) {
        case 2: scaleDownBlocksBy2(src, dst); break;
        case 3: ResizeBilinear(src, 64, 64, 256, dst, 24, 24, 96, 4); break;
        case 4: scaleDownBlocksBy4(src, dst); break;
        case 8: scaleDownBlocksBy8(src, dst); break;
        default: areaDownSampler(src, 64, 64, dst, 32, 32); break;
    }
}

void QVScaleUpBlock(const uint8_t* src, uint64_t /*side*/, int32_t scale, uint8_t* dst) {
    QVScaleUpBlockToPicture(src, scale, dst, kTileStride);
}

void QVScaleUpBlockToPicture(const uint8_t* src, int32_t scale, uint8_t* dst, size_t dstStride) {
    switch (scale) {
        case 2: scaleUpBy<2>(src, dst, dstStride); break;
        case 3: ResizeBilinear(src, 24, 24, 96, dst, 64, 64, dstStride, 4); break;
        case 4: scaleUpBy<4>(src, dst, dstStride); break;
        case 8: scaleUpBy<8>(src, dst, dstStride); break;
        default: {
            uint8_t tile[kTile * kTileStride];
            generalNearestNeighbors(src, 32, 32, tile, 64, 64);
            copyRows(tile, kTileStride, dst, dstStride, kTileStride, kTile);
            break;
        }
    }
}

void scaleDownBlocksBy2(const uint8_t* src, uint8_t* dst) { QVKernels().scaleDownBy2(src, dst); }
void scaleDownBlocksBy4(const uint8_t* src, uint8_t* dst) { QVKernels().scaleDownBy4(src, dst); }
void scaleDownBlocksBy8(const uint8_t* src, uint8_t* dst) { QVKernels().scaleDownBy8(src, dst); }
void QVScaleDownBy2Portable(const uint8_t* src, uint8_t* dst) { scaleDownByScalar<2>(src, dst); }
void QVScaleDownBy4Portable(const uint8_t* src, uint8_t* dst) { scaleDownByScalar<4>(src, dst); }
void QVScaleDownBy8Portable(const uint8_t* src, uint8_t* dst) { scaleDownByScalar<8>(src, dst); }
#if QV_KERNELS_SSE2
void QVScaleDownBy2SSE2(const uint8_t* src, uint8_t* dst) { scaleDownBySSE2<2>(src, dst); }
void QVScaleDownBy4SSE2(const uint8_t* src, uint8_t* dst) { scaleDownBySSE2<4>(src, dst); }
void QVScaleDownBy8SSE2(const uint8_t* src, uint8_t* dst) { scaleDownBySSE2<8>(src, dst); }
#endif
void scaleUp64BlockBy2(const uint8_t* src, uint8_t* dst) { scaleUpBy<2>(src, dst); }
void scaleUp64BlockBy4(const uint8_t* src, uint8_t* dst) { scaleUpBy<4>(src, dst); }
void scaleUp64BlockBy8(const uint8_t* src, uint8_t* dst) { scaleUpBy<8>(src, dst); }

void areaDownSampler(const uint8_t* src, int32_t srcRows, int32_t srcCols, uint8_t* dst, int32_t dstRows,
                     int32_t dstCols) {
    if (dstRows <= 0 || dstCols <= 0 || srcRows <= 0 || srcCols <= 0) return;
    const int32_t fy = srcRows / dstRows;
    const int32_t fx = srcCols / dstCols;
    // An upward "down-sample" has no source pixels per output pixel: its sum, and result, is 0.
    const float w = (fx > 0 && fy > 0) ? 1.0f / float(fx * fy) : 0.0f;
    for (int32_t i = 0; i < dstRows; ++i) {
        for (int32_t j = 0; j < dstCols; ++j) {
            uint32_t sum[4] = {0, 0, 0, 0};
            for (int32_t y = i * fy; y < i * fy + fy; ++y)
                for (int32_t x = j * fx; x < j * fx + fx; ++x)
                    for (int c = 0; c < 4; ++c) sum[c] += src[(size_t(y) * srcCols + x) * 4 + c];
            uint8_t* out = dst + (size_t(i) * dstCols + j) * 4;
            for (int c = 0; c < 4; ++c) out[c] = truncateToByte(float(sum[c]) * w);
        }
    }
}

void generalNearestNeighbors(const uint8_t* src, int32_t srcRows, int32_t srcCols, uint8_t* dst,
                             int32_t dstRows, int32_t dstCols) {
    if (dstRows <= 0 || dstCols <= 0 || srcRows <= 0 || srcCols <= 0) return;
    const float ry = float(srcRows) / float(dstRows);
    const float rx = float(srcCols) / float(dstCols);
    for (int32_t i = 0; i < dstRows; ++i) {
        const int32_t sy = std::min(int32_t(std::roundf(float(i) * ry)), srcRows - 1);
        for (int32_t j = 0; j < dstCols; ++j) {
            const int32_t sx = std::min(int32_t(std::roundf(float(j) * rx)), srcCols - 1);
            std::memcpy(dst + (size_t(i) * dstCols + j) * 4, src + (size_t(sy) * srcCols + sx) * 4, 4);
        }
    }
}

void bilinearInterpolation(const uint8_t* src, int32_t srcRows, int32_t srcCols, uint8_t* dst,
                           int32_t dstRows, int32_t dstCols) {
    if (dstRows <= 0 || dstCols <= 0 || srcRows <= 0 || srcCols <= 0) return;
    const float ry = float(srcRows) / float(dstRows);
    const float rx = float(srcCols) / float(dstCols);
    auto px = [&](int32_t y, int32_t x, int c) { return float(src[(size_t(y) * srcCols + x) * 4 + c]); };
    for (int32_t i = 0; i < dstRows; ++i) {
        const float fy = float(i) * ry;
        const int32_t y0 = std::min(int32_t(fy), srcRows - 1);
        const float wy = fy - float(y0);
        const int32_t y1 = std::min(y0 + 1, srcRows - 1);
        for (int32_t j = 0; j < dstCols; ++j) {
            const float fx = float(j) * rx;
            const int32_t x0 = std::min(int32_t(fx), srcCols - 1);
            const float wx = fx - float(x0);
            const int32_t x1 = std::min(x0 + 1, srcCols - 1);
            uint8_t* out = dst + (size_t(i) * dstCols + j) * 4;
            for (int c = 0; c < 3; ++c) {
                float v = px(y1, x1, c) * wx * wy;
                v += px(y1, x0, c) * (1.0f - wx) * wy;
                v += px(y0, x1, c) * wx * (1.0f - wy);
                v += px(y0, x0, c) * (1.0f - wx) * (1.0f - wy);
                out[c] = truncateToByte(v);
            }
            out[3] = 255;
        }
    }
}

void QVSmoothBlock(const uint8_t* src, uint64_t side, int32_t k, uint8_t* dst) {
    if (k <= 0) return;
    const int shift = k == 4 ? 4 : 2;
    const size_t stride = side * 4;
    for (uint64_t by = 0; by < side; by += uint64_t(k)) {
        for (uint64_t bx = 0; bx < side; bx += uint64_t(k)) {
            // Pixels of a block that would reach past the picture are left out.
            const uint64_t yEnd = std::min<uint64_t>(by + uint64_t(k), side);
            const uint64_t xEnd = std::min<uint64_t>(bx + uint64_t(k), side);
            uint32_t sum[3] = {0, 0, 0};
            for (uint64_t y = by; y < yEnd; ++y)
                for (uint64_t x = bx; x < xEnd; ++x)
                    for (int c = 0; c < 3; ++c) sum[c] += src[y * stride + x * 4 + c];
            for (uint64_t y = by; y < yEnd; ++y)
                for (uint64_t x = bx; x < xEnd; ++x)
                    for (int c = 0; c < 3; ++c) dst[y * stride + x * 4 + c] = uint8_t(sum[c] >> shift);
        }
    }
}
