#include "QVCodecPack.h"

namespace Codec {

namespace {

template <class T>
uint8_t* packLittle(uint8_t* dst, T v) {
    for (unsigned i = 0; i < sizeof(T); ++i) dst[i] = uint8_t(v >> (8 * i));
    return dst + sizeof(T);
}

template <class T>
const uint8_t* unpackLittle(const uint8_t* src, T* out) {
    T v = 0;
    for (unsigned i = 0; i < sizeof(T); ++i) v |= T(src[i]) << (8 * i);
    *out = v;
    return src + sizeof(T);
}

}  // namespace

uint8_t* QVPacki8(uint8_t* dst, uint8_t v) { return packLittle(dst, v); }
uint8_t* QVPacki16(uint8_t* dst, uint16_t v) { return packLittle(dst, v); }
uint8_t* QVPacki32(uint8_t* dst, uint32_t v) { return packLittle(dst, v); }

uint8_t* QVPacki64(uint8_t* dst, uint64_t v) {
    for (unsigned i = 0; i < 8; ++i) dst[i] = uint8_t(v >> (56 - 8 * i));
    return dst + 8;
}

const uint8_t* QVUnpacki8(const uint8_t* src, uint8_t* out) { return unpackLittle(src, out); }
const uint8_t* QVUnpacki16(const uint8_t* src, uint16_t* out) { return unpackLittle(src, out); }
const uint8_t* QVUnpacki32(const uint8_t* src, uint32_t* out) { return unpackLittle(src, out); }

const uint8_t* QVUnpacki64(const uint8_t* src, uint64_t* out) {
    uint64_t v = 0;
    for (unsigned i = 0; i < 8; ++i) v = v << 8 | src[i];
    *out = v;
    return src + 8;
}

}  // namespace Codec
