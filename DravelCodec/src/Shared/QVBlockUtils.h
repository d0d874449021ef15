#pragma once
// Picture operations shared by the frame, the tile coder and the decoder: rectangle and block
// copies between pictures of different strides, the uniform-block test, and scaling of 64x64
// BGRA tiles. Pictures are (pointer, row stride in bytes); colour pictures have 4 bytes a pixel.
// Nothing is checked beyond what is stated: positions, sizes and strides must lie inside both
// pictures. All functions are re-entrant.

#include <cstddef>
#include <cstdint>

// Copies height rows of width * 4 bytes from src to dst at byte y * dstStride + x * 4.
void QVPaste(uint32_t x, int32_t y, uint32_t width, int64_t height, size_t srcStride, size_t dstStride,
             const uint8_t* src, uint8_t* dst);
// Copies height rows of width * 4 bytes from src at byte y * srcStride + x * 4 to dst.
void QVCut(uint32_t x, int32_t y, uint32_t width, int64_t height, size_t srcStride, size_t dstStride,
           const uint8_t* src, uint8_t* dst);

// Copies block (bx, by) of blockSize x blockSize samples into a tightly packed dst. Returns true
// only for 8x8 blocks of 1-byte samples whose 64 bytes are all equal.
bool QVCutBlock(int32_t bx, int32_t by, size_t blockSize, size_t stride, size_t bytesPerSample,
                const uint8_t* src, uint8_t* dst);
// QVCutBlock of an 8x8 block of 1-byte samples, widened to int16 into dst (16-byte aligned),
// through the codec's kernel table.
bool QVCutBlockWidened(int32_t bx, int32_t by, size_t stride, const uint8_t* src, int16_t* dst);
// Writes a tightly packed block back into the picture at block (bx, by).
void QVPasteBlock(int32_t bx, int32_t by, size_t blockSize, size_t stride, size_t bytesPerSample,
                  const uint8_t* src, uint8_t* dst);
// First non-zero memcmp(b row, a row) over the two BGRA blocks, 0 when equal.
int32_t QVCompareBlocks(int32_t bx, int32_t by, size_t blockSize, size_t stride, const uint8_t* a,
                        const uint8_t* b);

// Down-scales a 64x64 BGRA tile (rows of 256 bytes) to a tightly packed n x n picture:
// scale 2 -> 32, 3 -> 24 (bilinear), 4 -> 16, 8 -> 8, anything else -> 32 (area average).
void QVScaleDownBlock(const uint8_t* src, int32_t srcBlockSize, int32_t scale, uint8_t* dst);
// The reverse: an n x n picture (n by scale as above) to a 64x64 tile. side is not consulted.
void QVScaleUpBlock(const uint8_t* src, uint64_t side, int32_t scale, uint8_t* dst);
// The same into the 64x64 pixels at dst of a picture whose rows are dstStride bytes apart.
void QVScaleUpBlockToPicture(const uint8_t* src, int32_t scale, uint8_t* dst, size_t dstStride);

// Truncated means over f x f squares of a 64x64 tile.
void scaleDownBlocksBy2(const uint8_t* src, uint8_t* dst);
void scaleDownBlocksBy4(const uint8_t* src, uint8_t* dst);
void scaleDownBlocksBy8(const uint8_t* src, uint8_t* dst);
// Pixel replication of a (64/f) x (64/f) picture into a 64x64 tile.
void scaleUp64BlockBy2(const uint8_t* src, uint8_t* dst);
void scaleUp64BlockBy4(const uint8_t* src, uint8_t* dst);
void scaleUp64BlockBy8(const uint8_t* src, uint8_t* dst);

// General 4-channel scalers on tightly packed pictures; sizes are rows, then columns.
void areaDownSampler(const uint8_t* src, int32_t srcRows, int32_t srcCols, uint8_t* dst, int32_t dstRows,
                     int32_t dstCols);
void generalNearestNeighbors(const uint8_t* src, int32_t srcRows, int32_t srcCols, uint8_t* dst,
                             int32_t dstRows, int32_t dstCols);
void bilinearInterpolation(const uint8_t* src, int32_t srcRows, int32_t srcCols, uint8_t* dst,
                           int32_t dstRows, int32_t dstCols);
// Replaces each k x k block of a side x side picture by its mean colour (k 2 or 4); alpha of dst kept.
void QVSmoothBlock(const uint8_t* src, uint64_t side, int32_t k, uint8_t* dst);
