#pragma once
// The process-wide quantiser table slots. QVInitQTables fills them from the codec configuration;
// afterwards encoders and decoders on any thread only read them. Filling must not overlap coding.
#include <cstdint>
#include <string>

namespace Codec {
class CodecConfig;
}

inline constexpr uint32_t QVQTableSlotCount = 15;
// What an unfilled slot holds in every entry (the forward entry too, not its reciprocal).
inline constexpr int16_t QVQTableUnfilledStep = 32767;

struct QVQTableSet {
    alignas(16) int16_t inverseLuma[QVQTableSlotCount][64];    // quantiser steps, natural order
    alignas(16) int16_t inverseChroma[QVQTableSlotCount][64];
    alignas(16) float forwardLuma[QVQTableSlotCount][64];      // 1 / (8 * step)
    alignas(16) float forwardChroma[QVQTableSlotCount][64];
    uint32_t filled;  // slots 0 ... filled - 1 come from the configuration
};

const QVQTableSet& QVQTables();

// Fills slot i from the configuration's pair i (at most 15 pairs are read) and the remaining
// slots with the unfilled value. Refuses (slots untouched, error set) a pair whose tables cannot
// be read or hold a step outside 1...32767.
bool QVInitQTables(const Codec::CodecConfig& config, std::string* error = nullptr);

// forward[i] = 1 / (float)(inverse[i] * 8). Returns 64.
int QVPrepareForwardQTable(const int16_t* inverse, float* forward);
// Entry (r, c) = q * (r + c + 1) + 1, kept to 16 bits.
void QVGenerateInverseQTable(int32_t q, int16_t* table);
// Entry (r, c) = 1 / (float)((r + c + 1) * 8q + 8). Returns 8.
int QVGenerateForwardQTable(uint32_t q, float* table);
// Every entry q. Returns 64.
int QVGenerateFlatQTable(uint16_t q, int16_t* table);
