#pragma once
// The Huffman block coder's tables, bit writer and reader, and block coding: internal to the
// codec library. Bit writers and readers belong to the calling plane coder.
#include <DravelCodec/QVHuffman.h>

#include <array>
#include <cstddef>
#include <cstdint>

// Source tables: 16 counts of codes of length 1...16, then the symbols in code order.
extern const uint8_t huffl_dc[16 + 12];
extern const uint8_t huffl_ac[16 + 162];
extern const uint8_t huffcr_dc[16 + 12];
extern const uint8_t huffcr_ac[16 + 162];

// Entry value + 1024 for -1024...1023: (extra bits << 16) | category.
extern const std::array<uint32_t, 2048> ulMagnitudeFix;
// Natural index of zigzag positions 0...63.
extern const uint8_t cZigZag2[64];
// Bit length of 0...511.
extern const std::array<uint8_t, 512> cMagnitudes;

// Codable ranges: the DC difference as the magnitude table covers it, AC values as the AC
// tables have categories for (at most 10 bits). Larger values are clamped when coded.
inline constexpr int32_t QVHuffMinDCDiff = -1024;
inline constexpr int32_t QVHuffMaxDCDiff = 1023;
inline constexpr int32_t QVHuffMaxAC = 1023;

// Values below this magnitude have their AC code and extra bits merged in one table entry.
inline constexpr int32_t QVHuffSmallAC = 64;

struct QVHuffEncodeState {
    uint16_t dcCode[2][256];
    uint16_t dcLength[2][256];  // 0 for symbols the table does not list
    uint16_t acCode[2][256];
    uint16_t acLength[2][256];
    // Merged forms, each (code << category | extra bits) << 8 | total length:
    // DC differences -1024...1023 at index difference + 1024,
    uint32_t dcMerged[2][2048];
    // AC values of magnitude below QVHuffSmallAC after a run of 0...15, at
    // run * 2 * QVHuffSmallAC + value + QVHuffSmallAC,
    uint32_t acMerged[2][16 * 2 * QVHuffSmallAC];
    // and one to three runs of sixteen zeros at index count - 1, as (codes << 8) | length.
    uint64_t zeroRuns[2][3];
    // AC symbols (run << 4 | category) with room for their extra bits: (code << category) << 8 |
    // (length + category).
    uint64_t acRoom[2][256];
};

// Lookahead tables: entries by the next 9 (DC) or 11 (AC) bits for the codes that fit there. Each
// entry is (value << 16) | (run << 8) | (value follows << 7) | (end-of-block << 6) | bits: with
// the value bits inside the looked-up ones, the extended value and the bits of code and value;
// otherwise value-follows set, the count of value bits after the code in place of the value, and
// the code's bits. Where the bits need the two-level lookup: 0 (DC), or both flags and no bits (AC).
// A DC entry with the end-of-block flag holds the bits of the AC end-of-block code after its own.
// AC entries resolved in the lookahead (no flag) also hold, a byte each from byte 4: the value of
// the next code, where that code and its value fit the rest of the looked-up bits and the value
// fits 8 bits (the lowest field then holds the bits of both), else 0; where in the block, counted
// from its position, the last of them goes (the first code's run when alone, the second's place);
// the room the block needs for them (one more than the first code's place before an end of block);
// and how far the position moves (64 after an end of block, which ends the block).
inline constexpr uint32_t QVHuffDCFastBits = 9;
inline constexpr uint32_t QVHuffACFastBits = 11;

struct QVHuffDecodeState {
    uint8_t dcSource[2][16 + 256];
    uint8_t acSource[2][16 + 256];
    bool dcPresent[2];
    bool acPresent[2];
    // DC: entries 0...63 by the next 6 bits (codes without the 11111 prefix), 64...191 by the
    // 7 bits after that prefix. Each (bits to consume << 4) | category, 0 where no code matches.
    uint8_t dcLookup[2][64 + 128];
    // Beside first-level DC entries whose code and extra bits fit in 6 bits: the difference.
    int8_t dcValue[2][64];
    // AC: entries 0...1023 by the next 10 bits (codes without the 111111 prefix), 1024...2047
    // by the 10 bits after it. Each (code length << 8) | symbol, 0 where no code matches.
    uint16_t acLookup[2][2048];
    uint32_t dcFast[2][1u << QVHuffDCFastBits];
    uint64_t acFast[2][1u << QVHuffACFastBits];
};

extern const QVHuffEncodeState* pJPEG_E;
extern const QVHuffDecodeState* pJPEG_D;

// Writes into the first capacity bytes at begin; bytes past capacity are counted but not
// stored (overflowed is set), so the caller learns how many bytes the plane needs. The block
// coders may also write bytes past `written` (within capacity): those are scratch, and only the
// first `written` bytes after FlushCode are the stream.
struct QVBitWriter {
    uint8_t* begin = nullptr;
    size_t capacity = 0;
    size_t written = 0;  // position of the next byte, counted from begin
    uint32_t count = 0;  // pending bits in acc, 0...64
    uint64_t acc = 0;    // pending bits, left-aligned
    bool overflowed = false;

    QVBitWriter() = default;
    QVBitWriter(uint8_t* out, size_t size) : begin(out), capacity(size) {}
};

// Bytes one block's codes can span from a reader's offset, for any table the builder accepts in
// either mode: up to 8 bytes already consumed in the window, a DC code with its value of at most
// 27 bits and 63 AC codes of at most 46 bits (2,925 bits, 366 bytes), and the 8-byte load at the
// last code.
inline constexpr size_t QVHuffBlockReach = 8 + 366 + 8;

// Reads the first length bytes at start; bits past them read as 0 and make the block fail with
// QVHuffExhausted. Blocks that start at least QVHuffBlockReach bytes before the readable end load
// their bits straight from memory; the rest go through the exact, bounds-checked reader.
struct QVBitReader {
    const uint8_t* start = nullptr;
    size_t length = 0;
    size_t readable = 0;     // bytes at start that may be read: length, then only zero bytes
    size_t offset = 0;       // position of the window's first byte, counted from start
    uint64_t window = 0;     // 8 bytes from offset, big-endian
    uint32_t consumed = 0;   // window bits already used

    QVBitReader() = default;
    QVBitReader(const uint8_t* data, size_t size);
    // size bytes of stream followed by zero bytes up to readable (at least size).
    QVBitReader(const uint8_t* data, size_t size, size_t readableSize);
    // Bits consumed so far.
    size_t bitPosition() const { return offset * 8 + consumed; }
    // Bytes consumed so far, a partly used byte counting whole.
    size_t bytesConsumed() const { return offset + (consumed + 7) / 8; }
};


void JPEGMakeHuffE(QVHuffEncodeState* state);
// mode 0 stores (length, symbol) AC entries; any other mode stores (length + extra bits, symbol).
uint32_t JPEGMakeHuffTables(QVHuffDecodeState* state, int32_t mode);

// Codes one block (natural order) and returns the DC the decoder will reconstruct, the
// predictor of the next block. With uniform set only the DC and end-of-block are written.
int32_t JPEGEncodeMCU(int32_t tableSet, const int16_t* coefficients, QVBitWriter* writer, int32_t previousDC,
                      int32_t uniform);
// The same with the non-zero coefficients given as a natural-order mask (bit i for coefficient i;
// bit 0 is not consulted). A mask of 0 codes the block as uniform.
int32_t JPEGEncodeMCUNonZero(int32_t tableSet, const int16_t* coefficients, uint64_t nonZero, QVBitWriter* writer,
                             int32_t previousDC);
// count blocks of 64 coefficients (natural order), each with its mask as above, one after the
// other through the same writer: the bits of count JPEGEncodeMCUNonZero calls. Returns the last
// block's DC.
int32_t JPEGEncodeBlocks(int32_t tableSet, const int16_t* blocks, const uint64_t* nonZero, size_t count,
                         QVBitWriter* writer, int32_t previousDC);
// Bit i set when coefficients[i] is not 0.
uint64_t QVNonZeroMask(const int16_t* coefficients);
// The same bits through a plain walk over the zigzag positions and the magnitude table.
int32_t JPEGEncodeMCUReference(int32_t tableSet, const int16_t* coefficients, QVBitWriter* writer,
                               int32_t previousDC, int32_t uniform);
void FlushCode(QVBitWriter* writer);
// The natural indices of coefficients 1...63 that are not 0, ORed: 0 for a block with only a DC,
// below 8 when only the first row has others, a multiple of 8 when only the first column has.
uint32_t QVCoefficientSpread(const int16_t* coefficients);
// Decodes one block into coefficients (natural order). QVHuffOK, QVHuffBadCode (the reader is
// left where the block started; the coefficients decoded until then and the predictor's update
// stay) or QVHuffExhausted. Resolves most codes with their value bits through the lookahead
// tables, and leaves blocks near the end of the readable bytes to the reference. With spread, also
// gives the natural indices of the AC coefficients it stored, ORed: QVCoefficientSpread of the
// block or more bits (a stored 0 may count), and 0 only when coefficients 1...63 are all 0.
uint32_t JPEGDecodeMCU(QVBitReader* reader, int16_t* coefficients, int32_t* dcPredictor, int32_t tableSet,
                       uint32_t* spread = nullptr);
// An 8x8-block plane of width x height samples, rows width bytes apart, and the inverse transforms
// that fill it: the full one and the forms for blocks with a first row or first column alone.
struct QVPlaneOutput {
    uint8_t* samples;
    int32_t width;
    int32_t height;
    const int16_t* steps;
    void (*transform)(const int16_t* coefficients, const int16_t* inverse, uint8_t* out, size_t stride);
    void (*firstRow)(const int16_t* coefficients, const int16_t* inverse, uint8_t* out, size_t stride);
    void (*firstColumn)(const int16_t* coefficients, const int16_t* inverse, uint8_t* out, size_t stride);
};
// Transforms the block at column bx, row by of blocks into the plane, by its coefficients' spread
// (QVCoefficientSpread or more bits): a DC alone fills the block with one value. steps 32-byte
// aligned.
void QVTransformPlaneBlock(const QVPlaneOutput& plane, const int16_t* coefficients, uint32_t spread,
                           const int16_t* steps, int32_t bx, int32_t by);
// Decodes the plane's blocks in raster order, the DC predicted from 0, as JPEGDecodeMCU calls one
// after the other would, and transforms each where it lies. A block with a code that matches nothing is transformed as decoded
// so far and the next starts where it did; the first block that runs out of stream ends the plane
// untransformed, the reader past the stream's length.
void JPEGDecodePlane(QVBitReader* reader, int32_t tableSet, const QVPlaneOutput& plane);
// The same results through the exact bit reader and the two-level tables alone.
uint32_t JPEGDecodeMCUReference(QVBitReader* reader, int16_t* coefficients, int32_t* dcPredictor, int32_t tableSet);
