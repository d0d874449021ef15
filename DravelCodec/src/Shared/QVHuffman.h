#pragma once
// Baseline JPEG Huffman coding of quantised 8x8 blocks with the standard example tables, as a
// bare bit stream: most significant bit first, no markers, no byte stuffing, each plane padded
// with 0 bits. Table set 0 (luminance) codes Y, table set 1 (chrominance) Co and Cg.
//
// The encoder and decoder tables live in static storage built by QVHuffInitEncode and
// QVHuffInitDecode; once built, any number of threads code with them. Building must not overlap
// coding. The table layout and the block coder are the library's own.
#include <cstdint>

inline constexpr uint32_t QVHuffOK = 0;
inline constexpr uint32_t QVHuffBadTable = 0xFFFFFFFF;
inline constexpr uint32_t QVHuffBadCode = 0xFFFFFFFC;
// The block needed bits beyond the end of the stream.
inline constexpr uint32_t QVHuffExhausted = 0xFFFFFFFB;

// Build the encoder's and the decoder's tables (QVHuffOK, or QVHuffBadTable); QVHuffTerminate
// drops both, after which tiles are neither encoded nor decoded.
void QVHuffInitEncode();
uint32_t QVHuffInitDecode();
void QVHuffTerminate();
