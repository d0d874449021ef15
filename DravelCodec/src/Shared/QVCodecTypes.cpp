#include "QVCodecTypes.h"

#include <cmath>
#include <cstdio>

std::string Codec::Coord::description() const {
    char text[32];
    const int n = std::snprintf(text, sizeof text, "(%u,%u)", x, y);
    return std::string(text, size_t(n));
}

QVQualityTuple QVQualityTupleMake(uint32_t qtable, uint32_t scale, bool chroma) {
    return QVQualityTuple{qtable, scale, chroma};
}

QVFrameNumTiles QVCalculateFrameNumTiles(float width, float height) {
    const float x = std::ceil(width * 0.015625f);
    const float y = std::ceil(height * 0.015625f);
    // Negative or NaN sizes make no grid; oversized ones saturate instead of wrapping.
    auto toU32 = [](float v) -> uint32_t {
        if (!(v > 0.0f)) return 0;
        if (v >= 4294967295.0f) return UINT32_MAX;
        return static_cast<uint32_t>(v);
    };
    return QVFrameNumTiles{toU32(x), toU32(y)};
}

QVDimension_t QVDimensionMake(uint64_t width, uint64_t height) {
    return QVDimension_t{width, height};
}

QVCoord_t QVCoordMake(uint32_t x, uint32_t y) {
    return QVCoord_t{x, y};
}

QVDisplaySize QVDisplaySizeMake(uint64_t width, uint64_t height, float scale) {
    auto product = [scale](uint64_t v) -> uint64_t {
        const float p = static_cast<float>(v) * scale;
        if (!(p > 0.0f)) return 0;
        if (p >= 18446744073709551615.0f) return UINT64_MAX;
        return static_cast<uint64_t>(p);
    };
    return QVDisplaySize{{width, height}, {product(width), product(height)}, scale};
}

QVDravelFrameFormat QVDravelFrameFormatMake(uint64_t width, uint64_t height, uint64_t bytesPerRow) {
    return QVDravelFrameFormat{width, height, 4, bytesPerRow, bytesPerRow * height};
}
