#pragma once
// The codec library's own integer packers (it links no library of the system): 8-bit plain,
// 16- and 32-bit little-endian, 64-bit big-endian. Each returns the position after what it
// wrote or read.
#include <cstdint>

namespace Codec {

uint8_t* QVPacki8(uint8_t* dst, uint8_t v);
uint8_t* QVPacki16(uint8_t* dst, uint16_t v);
uint8_t* QVPacki32(uint8_t* dst, uint32_t v);
uint8_t* QVPacki64(uint8_t* dst, uint64_t v);

const uint8_t* QVUnpacki8(const uint8_t* src, uint8_t* out);
const uint8_t* QVUnpacki16(const uint8_t* src, uint16_t* out);
const uint8_t* QVUnpacki32(const uint8_t* src, uint32_t* out);
const uint8_t* QVUnpacki64(const uint8_t* src, uint64_t* out);

}  // namespace Codec
