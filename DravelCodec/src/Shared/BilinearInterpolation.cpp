#include "BilinearInterpolation.h"

#include <DravelCodec/QVCodecAssert.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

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

void interpolateRow(const uint8_t* row, size_t channels, size_t dstWidth, const Position* xs, uint16_t* out) {
    for (size_t x = 0; x < dstWidth; ++x) {
        const uint8_t* s0 = row + size_t(xs[x].index) * channels;
        const uint8_t* s1 = s0 + channels;
        const int a = xs[x].alpha;
        for (size_t c = 0; c < channels; ++c)
            out[x * channels + c] = uint16_t(s0[c] * (kWeightOne - a) + s1[c] * a);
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

    std::vector<Position> xs(dstWidth), ys(dstHeight);
    for (size_t x = 0; x < dstWidth; ++x) xs[x] = alphaIndex(srcWidth, dstWidth, x);
    for (size_t y = 0; y < dstHeight; ++y) ys[y] = alphaIndex(srcHeight, dstHeight, y);

    const size_t rowLength = dstWidth * channelCount;
    std::vector<uint16_t> buffers(rowLength * 2);
    uint16_t* upper = buffers.data();
    uint16_t* lower = upper + rowLength;
    int64_t held = -2;  // source row currently in `upper`; `lower` holds held + 1

    for (size_t y = 0; y < dstHeight; ++y) {
        const int64_t r = ys[y].index;
        if (r == held + 1) {
            std::swap(upper, lower);
            interpolateRow(src + size_t(r + 1) * srcStride, channelCount, dstWidth, xs.data(), lower);
        } else if (r != held) {
            interpolateRow(src + size_t(r) * srcStride, channelCount, dstWidth, xs.data(), upper);
            interpolateRow(src + size_t(r + 1) * srcStride, channelCount, dstWidth, xs.data(), lower);
        }
        held = r;
        const int b = ys[y].alpha;
        uint8_t* out = dst + y * dstStride;
        for (size_t i = 0; i < rowLength; ++i) {
            const int v = ((kWeightOne - b) * upper[i] + b * lower[i] + kBlendRound) >> kBlendShift;
            out[i] = uint8_t(std::min(v, 255));
        }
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
