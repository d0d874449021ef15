#include "QVColorConversion.h"

#include "QVBufferTile.h"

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

void QVBgraToYCoCgConversion(const uint8_t* bgra, uint8_t* Y, uint8_t* Co, uint8_t* Cg, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* p = bgra + 4 * i;
        toYCoCg(p[2], p[1], p[0], Y + i, Co + i, Cg + i);
    }
}

void QVBgraToYCoCgConversionDownsample(const uint8_t* bgra, uint8_t* Y, uint8_t* Co, uint8_t* Cg,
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
