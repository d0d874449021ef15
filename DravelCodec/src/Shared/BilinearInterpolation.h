#pragma once
// Fixed-point bilinear resampling of 8-bit interleaved pictures (1 to 4 channels).
// Weights are sixteenths: a position between samples i and i + 1 is (index i, weight a in 0...16),
// 16 meaning entirely on sample i + 1. Sizes are in pixels, strides in bytes. Every function works
// on its arguments and private buffers and may run on any thread.

#include <cstddef>
#include <cstdint>

// Resizes src (srcWidth x srcHeight, at least 2 x 2) into dst. channelCount must be 1...4 and
// sizes at least 2 in the source; both are fatal assertions.
void ResizeBilinear(const uint8_t* src, size_t srcWidth, size_t srcHeight, size_t srcStride, uint8_t* dst,
                    size_t dstWidth, size_t dstHeight, size_t dstStride, size_t channelCount);

// Index and weight per output position and channel: index[i * n + c] = sourceIndex * n + c and
// alpha[i * n + c] = a. Arrays hold dstSize * channelCount entries.
void EstimateAlphaIndex(size_t srcSize, size_t dstSize, int32_t* index, int32_t* alpha, size_t channelCount);

// Horizontal table: index[i] is the source pixel, and alpha holds per output position and channel
// the byte pair (16 - a, a): alpha[(i * n + c) * 2 + 0] = 16 - a, [... + 1] = a.
void EstimateAlphaIndexX(size_t srcSize, size_t dstSize, int32_t* index, uint8_t* alpha, size_t channelCount);

// max(ceil(src / 15), ceil(dst / 8)) in single precision.
float BlockCountMax(size_t src, size_t dst);

// Second resizer with 11-bit weights, 4 channels; destination rows are dstWidth * 4 bytes.
void resizeBilinearRGBA(uint8_t* dst, uint32_t dstWidth, uint32_t dstHeight, const uint8_t* src, uint32_t srcWidth,
                        uint32_t srcHeight, uint32_t srcStride);
