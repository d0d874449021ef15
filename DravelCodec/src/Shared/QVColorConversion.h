#pragma once
// Integer conversions between BGRA pixels (B at offset 0, alpha ignored) and YCoCg planes:
//   Y = (R + 2G + B) >> 2, Co = ((R - B) >> 1) + 128, Cg = ((2G - R - B) >> 2) + 128
// and back: B = Y - cg - co, G = Y + cg, R = Y - cg + co (clamped), A = 255, with co, cg the
// chroma samples minus 128. Shifts are arithmetic. Re-entrant.
#include <cstdint>

// count pixels (a multiple of 8) into three planes of count samples.
void QVBgraToYCoCgConversion(const uint8_t* bgra, uint8_t* Y, uint8_t* Co, uint8_t* Cg, uint64_t count);
void QVBgraToYCoCgConversionReference(const uint8_t* bgra, uint8_t* Y, uint8_t* Co, uint8_t* Cg, uint64_t count);
// A side x side picture (side a multiple of 8, count = side^2) into a full Y plane and Co, Cg planes
// of (side/2)^2, each chroma sample from the truncated means of B, G, R over its 2x2 group.
void QVBgraToYCoCgConversionDownsample(const uint8_t* bgra, uint8_t* Y, uint8_t* Co, uint8_t* Cg,
                                       uint64_t count, uint64_t side);
// The plain per-pixel forms, the reference for the vector ones above.
void QVBgraToYCoCgConversionDownsampleReference(const uint8_t* bgra, uint8_t* Y, uint8_t* Co, uint8_t* Cg,
                                                uint64_t count, uint64_t side);
// The same two conversions from a side x side picture whose rows lie stride bytes apart (a tile
// inside a frame), into planes of side^2 samples (Y) and (side/2)^2 (Co and Cg when halved).
void QVBgraToYCoCgConversionStrided(const uint8_t* bgra, uint64_t stride, uint8_t* Y, uint8_t* Co, uint8_t* Cg,
                                    uint64_t side);
void QVBgraToYCoCgConversionDownsampleStrided(const uint8_t* bgra, uint64_t stride, uint8_t* Y, uint8_t* Co,
                                              uint8_t* Cg, uint64_t side);
void QVBgraToYCoCgConversionDownsampleStridedReference(const uint8_t* bgra, uint64_t stride, uint8_t* Y,
                                                       uint8_t* Co, uint8_t* Cg, uint64_t side);
void QVYCoCgToBgraConversion(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra, uint64_t count);
// Each chroma sample serves its 2x2 group of pixels. Returns the number of rows (count / side).
uint64_t QVYCoCgToBgraConversionUpsample(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra,
                                         uint64_t count, uint64_t side);
// The plain per-pixel forms of the two above, the reference for their vector kernels.
void QVYCoCgToBgraConversionReference(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra,
                                      uint64_t count);
uint64_t QVYCoCgToBgraConversionUpsampleReference(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg,
                                                  uint8_t* bgra, uint64_t count, uint64_t side);
