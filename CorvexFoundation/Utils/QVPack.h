#pragma once
// Integer packers: 8 bits as is, 16 and 32 bits least significant byte first, 64 bits most
// significant byte first. Each returns the position just behind what it wrote or read. No bounds
// checks: the caller provides room for the value.
#include <cstdint>

uint8_t* QVPacki8(uint8_t* dst, uint8_t v);
uint8_t* QVPacki16(uint8_t* dst, uint16_t v);
uint8_t* QVPacki32(uint8_t* dst, uint32_t v);
uint8_t* QVPacki64(uint8_t* dst, uint64_t v);

const uint8_t* QVUnpacki8(const uint8_t* src, uint8_t* out);
const uint8_t* QVUnpacki16(const uint8_t* src, uint16_t* out);
const uint8_t* QVUnpacki32(const uint8_t* src, uint32_t* out);
const uint8_t* QVUnpacki64(const uint8_t* src, uint64_t* out);
