#pragma once
// Packet numbers are 32-bit serial numbers that wrap: a is after b when the unsigned distance
// from b to a is below 2^31 and not 0 (serial-number arithmetic as in RFC 1982). Comparisons
// of numbers further apart than that are undefined, so callers bound the distance first.
#include <cstdint>

// How far a lies after b, modulo 2^32.
constexpr uint32_t QVSerialDistance(uint32_t a, uint32_t b) { return a - b; }
constexpr bool QVSerialAfter(uint32_t a, uint32_t b) {
    const uint32_t d = QVSerialDistance(a, b);
    return d != 0 && d < 0x80000000u;
}
constexpr bool QVSerialBefore(uint32_t a, uint32_t b) { return QVSerialAfter(b, a); }
