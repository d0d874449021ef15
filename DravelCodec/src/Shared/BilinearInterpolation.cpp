#include "BilinearInterpolation.h"

#include <DravelCodec/QVCodecAssert.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Weights are in sixteenths; a horizontal sum is at most 255 * 16 (fits 16 bits), a vertical
// blend at most 255 * 16 * 16 + 128, so the final shift by 8 (= 16 * 16) restores bytes.
constexpr int kWeightOne = 16;
constexpr int kBlendShift = 8;
constexpr int kBlendRound = 1 << (kBlendShift - 1);

struct Position {
    int32_t index;
    int32_t alpha;
};

Position alphaIndex(size_t srcSize, size_t dstSize, size_t i) {
    const float scale = float(srcSize) / float(dstSize);
    const float x = float((double(i) + 0.5) * double(scale) - 0.5);
    const int32_t ix = int32_t(std::floor(x));
    const int32_t last = int32_t(srcSize) - 2;
    Position p;
    p.index = std::min(std::max(ix, 0), last);
    if (ix < 0)
        p.alpha = 0;
    else if (ix > last)
        p.alpha = kWeightOne;
    else
        p.alpha = int32_t((x - float(ix)) * float(kWeightOne) + 0.5f);
    return p;
}

template <size_t Channels>
void interpolateRow(const uint8_t* __restrict row, size_t dstWidth, const Position* __restrict xs,
                    uint16_t* __restrict out) {
#if defined(__SSE2__)
    if constexpr (Channels == 4) {
        // Both source pixels in one register as 16-bit lanes, times (16 - a) x 4 and a x 4,
        // then the halves added: 4 channels of one output pixel.
        const __m128i zero = _mm_setzero_si128();
        for (size_t x = 0; x < dstWidth; ++x) {
            const __m128i pair = _mm_unpacklo_epi8(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + size_t(xs[x].index) * 4)), zero);
            const int16_t a = int16_t(xs[x].alpha), na = int16_t(kWeightOne - xs[x].alpha);
            const __m128i weighted = _mm_mullo_epi16(pair, _mm_set_epi16(a, a, a, a, na, na, na, na));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x * 4),
                             _mm_add_epi16(weighted, _mm_srli_si128(weighted, 8)));
        }
        return;
    }
#endif
    for (size_t x = 0; x < dstWidth; ++x) {
        const uint8_t* s0 = row + size_t(xs[x].index) * Channels;
        const int a = xs[x].alpha;
        for (size_t c = 0; c < Channels; ++c)
            out[x * Channels + c] = uint16_t(s0[c] * (kWeightOne - a) + s0[Channels + c] * a);
    }
}

// Bytes may alias anything, so the rows are declared apart for the loop to vectorise.
void blendRows(const uint16_t* __restrict upper, const uint16_t* __restrict lower, int b, uint8_t* __restrict out,
               size_t length) {
    // (16 - b) * H + b * H' + 128 <= 16 * 4080 + 128 < 2^16: the sums stay in 16 bits and the
    // shifted result is at most 255.
    const uint16_t wu = uint16_t(kWeightOne - b), wl = uint16_t(b);
    for (size_t i = 0; i < length; ++i) {
        const uint16_t v = uint16_t(uint16_t(wu * upper[i]) + uint16_t(wl * lower[i]) + kBlendRound);
        out[i] = uint8_t(v >> kBlendShift);
    }
}

template <size_t Channels>
void resize(const uint8_t* src, size_t srcWidth, size_t srcHeight, size_t srcStride, uint8_t* dst, size_t dstWidth,
            size_t dstHeight, size_t dstStride) {
    // Tile-sized pictures (the coder's 24 <-> 64) use stack tables; larger ones the heap.
    constexpr size_t kInline = 256;
    Position xsInline[kInline], ysInline[kInline];
    uint16_t rowsInline[2 * kInline * Channels];
    std::vector<Position> xsHeap, ysHeap;
    std::vector<uint16_t> rowsHeap;
    Position* xs = xsInline;
    Position* ys = ysInline;
    uint16_t* upper = rowsInline;
    if (dstWidth > kInline) {
        xsHeap.resize(dstWidth);
        rowsHeap.resize(2 * dstWidth * Channels);
        xs = xsHeap.data();
        upper = rowsHeap.data();
    }
    if (dstHeight > kInline) {
        ysHeap.resize(dstHeight);
        ys = ysHeap.data();
    }
    for (size_t x = 0; x < dstWidth; ++x) xs[x] = alphaIndex(srcWidth, dstWidth, x);
    for (size_t y = 0; y < dstHeight; ++y) ys[y] = alphaIndex(srcHeight, dstHeight, y);

    const size_t rowLength = dstWidth * Channels;
    uint16_t* lower = upper + rowLength;
    int64_t held = -2;  // source row currently in `upper`; `lower` holds held + 1
    for (size_t y = 0; y < dstHeight; ++y) {
        const int64_t r = ys[y].index;
        if (r == held + 1) {
            std::swap(upper, lower);
            interpolateRow<Channels>(src + size_t(r + 1) * srcStride, dstWidth, xs, lower);
        } else if (r != held) {
            interpolateRow<Channels>(src + size_t(r) * srcStride, dstWidth, xs, upper);
            interpolateRow<Channels>(src + size_t(r + 1) * srcStride, dstWidth, xs, lower);
        }
        held = r;
        blendRows(upper, lower, ys[y].alpha, dst + y * dstStride, rowLength);
    }
}

}  // namespace

void EstimateAlphaIndex(size_t srcSize, size_t dstSize, int32_t* index, int32_t* alpha, size_t channelCount) {
    for (size_t i = 0; i < dstSize; ++i) {
        const Position p = alphaIndex(srcSize, dstSize, i);
        for (size_t c = 0; c < channelCount; ++c) {
            index[i * channelCount + c] = p.index * int32_t(channelCount) + int32_t(c);
            alpha[i * channelCount + c] = p.alpha;
        }
    }
}

void EstimateAlphaIndexX(size_t srcSize, size_t dstSize, int32_t* index, uint8_t* alpha, size_t channelCount) {
    for (size_t i = 0; i < dstSize; ++i) {
        const Position p = alphaIndex(srcSize, dstSize, i);
        index[i] = p.index;
        for (size_t c = 0; c < channelCount; ++c) {
            alpha[(i * channelCount + c) * 2] = uint8_t(kWeightOne - p.alpha);
            alpha[(i * channelCount + c) * 2 + 1] = uint8_t(p.alpha);
        }
    }
}

float BlockCountMax(size_t src, size_t dst) {
    return std::max(std::ceil(float(src) / 15.0f), std::ceil(float(dst) / 8.0f));
}

void ResizeBilinear(const uint8_t* src, size_t srcWidth, size_t srcHeight, size_t srcStride, uint8_t* dst,
                    size_t dstWidth, size_t dstHeight, size_t dstStride, size_t channelCount) {
    QVCodecFatalAssert(channelCount >= 1 && channelCount <= 4);
    QVCodecFatalAssert(srcWidth >= 2 && srcHeight >= 2);
    if (dstWidth == 0 || dstHeight == 0) return;
    switch (channelCount) {
        case 1: resize<1>(src, srcWidth, srcHeight, srcStride, dst, dstWidth, dstHeight, dstStride); break;
        case 2: resize<2>(src, srcWidth, srcHeight, srcStride, dst, dstWidth, dstHeight, dstStride); break;
        case 3: resize<3>(src, srcWidth, srcHeight, srcStride, dst, dstWidth, dstHeight, dstStride); break;
        default: resize<4>(src, srcWidth, srcHeight, srcStride, dst, dstWidth, dstHeight, dstStride); break;
    }
}

namespace {

// 11-bit weights: a horizontal sum is at most 255 * 2048, a vertical blend at most
// 255 * 2048 * 2048 + 2^21 < 2^31.
constexpr uint32_t kRGBAOne = 2048;
constexpr uint32_t kRGBAShift = 22;
constexpr uint32_t kRGBARound = 1u << (kRGBAShift - 1);

struct RGBAColumn {
    uint32_t sx;
    uint32_t p0;
    uint32_t p1;
    bool single;
};

}  // namespace

void resizeBilinearRGBA(uint8_t* dst, uint32_t dstWidth, uint32_t dstHeight, const uint8_t* src, uint32_t srcWidth,
                        uint32_t srcHeight, uint32_t srcStride) {
    if (dstWidth == 0 || dstHeight == 0 || srcWidth == 0 || srcHeight == 0) return;
    const float rx = float(srcWidth) / float(dstWidth);
    const float ry = float(srcHeight) / float(dstHeight);

    std::vector<RGBAColumn> columns(dstWidth);
    bool single = false;
    for (uint32_t x = 0; x < dstWidth; ++x) {
        const float fx = (float(x) + 0.5f) * rx - 0.5f;
        int64_t sx = int64_t(std::floor(fx));
        float f = fx - float(sx);
        if (sx < 0) {
            sx = 0;
            f = 0.0f;
        }
        if (single || sx + 1 >= int64_t(srcWidth)) {
            // From here on the last sample stands alone.
            single = true;
            sx = std::min<int64_t>(sx, int64_t(srcWidth) - 1);
            f = 0.0f;
        }
        columns[x] = {uint32_t(sx), uint32_t((1.0f - f) * float(kRGBAOne)), uint32_t(f * float(kRGBAOne)), single};
    }

    std::vector<uint32_t> rows(size_t(dstWidth) * 8);
    uint32_t* h0 = rows.data();
    uint32_t* h1 = h0 + size_t(dstWidth) * 4;
    auto horizontal = [&](const uint8_t* row, uint32_t* out) {
        for (uint32_t x = 0; x < dstWidth; ++x) {
            const RGBAColumn& col = columns[x];
            const uint8_t* s = row + size_t(col.sx) * 4;
            for (int c = 0; c < 4; ++c)
                out[x * 4 + c] = col.single ? s[c] * kRGBAOne : s[c] * col.p0 + s[4 + c] * col.p1;
        }
    };

    const int64_t lastRow = int64_t(srcHeight) - 1;
    for (uint32_t y = 0; y < dstHeight; ++y) {
        const float fy = (float(y) + 0.5f) * ry - 0.5f;
        const int64_t sy = int64_t(std::floor(fy));
        const float g = fy - float(sy);
        const uint32_t q0 = uint32_t((1.0f - g) * float(kRGBAOne));
        const uint32_t q1 = uint32_t(g * float(kRGBAOne));
        const int64_t r0 = std::clamp<int64_t>(sy, 0, lastRow);
        const int64_t r1 = std::clamp<int64_t>(sy + 1, 0, lastRow);
        horizontal(src + size_t(r0) * srcStride, h0);
        horizontal(src + size_t(r1) * srcStride, h1);
        uint8_t* out = dst + size_t(y) * dstWidth * 4;
        for (size_t i = 0; i < size_t(dstWidth) * 4; ++i) {
            const uint32_t v = (h0[i] * q0 + h1[i] * q1 + kRGBARound) >> kRGBAShift;
            out[i] = uint8_t(std::min<uint32_t>(v, 255));
        }
    }
}
