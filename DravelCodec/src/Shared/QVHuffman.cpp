#include "QVHuffmanCoder.h"

#include "QVCodecKernels.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "QVDCT.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if QV_KERNELS_AVX512
#include <immintrin.h>
#endif

const uint8_t huffl_dc[16 + 12] = {
    0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,  //
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
};

const uint8_t huffcr_dc[16 + 12] = {
    0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0,  //
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
};

const uint8_t huffl_ac[16 + 162] = {
    0,    2,    1,    3,    3,    2,    4,    3,    5,    5,    4,    4,    0,    0,    1,    0x7d,
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
    0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa,
};

const uint8_t huffcr_ac[16 + 162] = {
    0,    2,    1,    2,    4,    4,    3,    4,    7,    5,    4,    4,    0,    1,    2,    0x77,
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0,
    0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
    0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa,
};

constexpr uint8_t cZigZag2[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

namespace {

constexpr uint32_t bitLength(uint32_t v) {
    uint32_t n = 0;
    for (; v; v >>= 1) ++n;
    return n;
}

constexpr std::array<uint32_t, 2048> makeMagnitudeFix() {
    std::array<uint32_t, 2048> table{};
    for (int32_t value = -1024; value < 1024; ++value) {
        const uint32_t category = bitLength(uint32_t(value < 0 ? -value : value));
        const uint32_t extra = value > 0 ? uint32_t(value) : uint32_t(value - 1) & ((1u << category) - 1);
        table[size_t(value + 1024)] = extra << 16 | category;
    }
    return table;
}

constexpr std::array<uint8_t, 512> makeMagnitudes() {
    std::array<uint8_t, 512> table{};
    for (uint32_t v = 0; v < 512; ++v) table[v] = uint8_t(bitLength(v));
    return table;
}


// Codes are assigned canonically: per length, in symbol order, counting up, then shift left.
template <class Visit>
void forEachCode(const uint8_t* table, Visit visit) {
    uint32_t code = 0;
    size_t k = 16;
    for (uint32_t length = 1; length <= 16; ++length) {
        for (uint32_t i = 0; i < table[length - 1]; ++i) visit(table[k++], code++, length);
        code <<= 1;
    }
}

size_t tableBytes(const uint8_t* table) {
    size_t n = 16;
    for (int i = 0; i < 16; ++i) n += table[i];
    return n;
}

const uint8_t* const kDCSources[2] = {huffl_dc, huffcr_dc};
const uint8_t* const kACSources[2] = {huffl_ac, huffcr_ac};

QVHuffEncodeState gEncodeState;
QVHuffDecodeState gDecodeState;

constexpr uint32_t kDCPeekBits = 12;
constexpr uint32_t kDCFirstBits = 6;
constexpr uint32_t kDCPrefixed = 0xF80;  // 12 bits starting 11111
constexpr uint32_t kACPeekBits = 16;
constexpr uint32_t kACFirstBits = 10;
constexpr uint32_t kACPrefixed = 0xFC00;  // 16 bits starting 111111
constexpr uint32_t kRefillAt = 48;

// The value of s (1...16) extra bits v. Without a branch: signs are as likely as not.
inline int32_t extend(uint32_t v, uint32_t s) {
    // All ones when the top bit is clear: a negative value, v - (2^s - 1).
    const uint32_t negative = ((v >> (s - 1)) & 1) - 1;
    return int32_t(v - (negative & ((1u << s) - 1)));
}

inline void writeBits(QVBitWriter* w, uint64_t v, uint32_t n) {
    w->count += n;
    if (w->count <= 64) {
        w->acc |= v << (64 - w->count);
        return;
    }
    const uint32_t over = w->count - 64;
    const uint64_t word = w->acc | (v >> over);
    if (w->capacity >= 8 && w->written <= w->capacity - 8) {
        const uint64_t bigEndian = __builtin_bswap64(word);
        std::memcpy(w->begin + w->written, &bigEndian, 8);
    } else {
        w->overflowed = true;
    }
    w->written += 8;
    w->acc = v << (64 - over);
    w->count = over;
}

void loadWindow(QVBitReader* r) {
    uint64_t window = 0;
    for (int i = 0; i < 8; ++i) {
        const size_t at = r->offset + size_t(i);
        window = window << 8 | (at < r->length ? r->start[at] : 0);
    }
    r->window = window;
}

// Makes n more bits readable from the window.
void ensure(QVBitReader* r, uint32_t n) {
    if (r->consumed + n <= 64 && r->consumed < kRefillAt) return;
    r->offset += r->consumed >> 3;
    r->consumed &= 7;
    loadWindow(r);
}

uint32_t peek(const QVBitReader* r, uint32_t n) { return uint32_t((r->window << r->consumed) >> (64 - n)); }

uint32_t take(QVBitReader* r, uint32_t n) {
    ensure(r, n);
    const uint32_t v = peek(r, n);
    r->consumed += n;
    return v;
}

bool exhausted(const QVBitReader* r) {
    return r->offset * 8 + r->consumed > r->length * 8;
}

}  // namespace


constexpr std::array<uint32_t, 2048> ulMagnitudeFix = makeMagnitudeFix();
constexpr std::array<uint8_t, 512> cMagnitudes = makeMagnitudes();

const QVHuffEncodeState* pJPEG_E = nullptr;
const QVHuffDecodeState* pJPEG_D = nullptr;

QVBitReader::QVBitReader(const uint8_t* data, size_t size) : QVBitReader(data, size, size) {}

QVBitReader::QVBitReader(const uint8_t* data, size_t size, size_t readableSize)
    : start(data), length(size), readable(readableSize < size ? size : readableSize) {
    loadWindow(this);
}

void JPEGMakeHuffE(QVHuffEncodeState* state) {
    std::memset(state, 0, sizeof *state);
    for (int set = 0; set < 2; ++set) {
        forEachCode(kDCSources[set], [&](uint8_t symbol, uint32_t code, uint32_t length) {
            state->dcCode[set][symbol] = uint16_t(code);
            state->dcLength[set][symbol] = uint16_t(length);
        });
        forEachCode(kACSources[set], [&](uint8_t symbol, uint32_t code, uint32_t length) {
            state->acCode[set][symbol] = uint16_t(code);
            state->acLength[set][symbol] = uint16_t(length);
        });
        const auto merged = [&](uint32_t code, uint32_t length, uint32_t magnitude) {
            const uint32_t category = magnitude & 0xFFFF;
            return (code << category | magnitude >> 16) << 8 | (length + category);
        };
        for (int32_t diff = QVHuffMinDCDiff; diff <= QVHuffMaxDCDiff; ++diff) {
            const uint32_t magnitude = ulMagnitudeFix[size_t(diff + 1024)];
            state->dcMerged[set][diff + 1024] =
                merged(state->dcCode[set][magnitude & 0xFFFF], state->dcLength[set][magnitude & 0xFFFF], magnitude);
        }
        for (uint32_t run = 0; run < 16; ++run)
            for (int32_t value = -QVHuffSmallAC + 1; value < QVHuffSmallAC; ++value) {
                const uint32_t magnitude = ulMagnitudeFix[size_t(value + 1024)];
                const uint32_t symbol = run << 4 | (magnitude & 0xFFFF);
                state->acMerged[set][run * 2 * QVHuffSmallAC + uint32_t(value + QVHuffSmallAC)] =
                    merged(state->acCode[set][symbol], state->acLength[set][symbol], magnitude);
            }
        uint64_t codes = 0;
        for (uint32_t count = 1; count <= 3; ++count) {
            codes = codes << state->acLength[set][0xF0] | state->acCode[set][0xF0];
            state->zeroRuns[set][count - 1] = codes << 8 | count * state->acLength[set][0xF0];
        }
        for (uint32_t symbol = 0; symbol < 256; ++symbol) {
            const uint32_t category = symbol & 15;
            state->acRoom[set][symbol] = uint64_t(state->acCode[set][symbol]) << category << 8 |
                                         (state->acLength[set][symbol] + category);
        }
    }
}

namespace {

constexpr uint32_t kFastEndOfBlock = 1u << 6;
constexpr uint32_t kFastValueFollows = 1u << 7;
// An AC entry whose bits need the two-level step.
constexpr uint32_t kFastTwoLevel = kFastEndOfBlock | kFastValueFollows;

uint32_t fastEntry(int32_t value, bool valueFollows, uint32_t run, bool endOfBlock, uint32_t bits) {
    return uint32_t(uint16_t(int16_t(value))) << 16 | run << 8 | uint32_t(valueFollows) << 7 |
           uint32_t(endOfBlock) << 6 | bits;
}

// Fills every lookahead entry whose first bits are the code: the code length, and the value bits
// that follow with their extended value when they fit the looked-up bits too, else their count.
template <class Entry, size_t N>
void fillFast(Entry (&table)[N], uint32_t fastBits, uint32_t code, uint32_t length, uint32_t symbol, bool ac) {
    if (length > fastBits) return;
    const uint32_t size = symbol & 15;
    const bool endOfBlock = ac && symbol == 0;
    const uint32_t run = ac ? symbol >> 4 : 0;
    const uint32_t free = fastBits - length;
    for (uint32_t i = 0; i < (1u << free); ++i) {
        Entry& entry = table[code << free | i];
        if (endOfBlock || size == 0)
            entry = fastEntry(0, false, run, endOfBlock, length);
        else if (size <= free)
            entry = fastEntry(extend(i >> (free - size), size), false, run, false, length + size);
        else
            entry = fastEntry(int32_t(size), true, run, false, length);
    }
}

// The AC entries' upper bytes (see QVHuffDecodeState), each read by a load of its own.
constexpr int kFastSecondValueByte = 4, kFastSecondAtByte = 5, kFastReachByte = 6, kFastAdvanceByte = 7;

uint64_t upperBytes(int32_t secondValue, uint32_t secondAt, uint32_t reach, uint32_t advance) {
    return uint64_t(uint8_t(int8_t(secondValue))) << 8 * kFastSecondValueByte |
           uint64_t(secondAt) << 8 * kFastSecondAtByte | uint64_t(reach) << 8 * kFastReachByte |
           uint64_t(advance) << 8 * kFastAdvanceByte;
}

// Adds to each AC entry resolved in the lookahead where it leaves the block, and the code after
// it where that code, with its value, fits the rest of the looked-up bits.
template <size_t N>
void addSecondCodes(uint64_t (&table)[N], uint32_t fastBits) {
    std::array<uint64_t, N> single;
    std::copy(std::begin(table), std::end(table), single.begin());
    for (size_t i = 0; i < N; ++i) {
        const uint64_t first = single[i];
        if (first & kFastTwoLevel) continue;
        const uint32_t used = uint32_t(first & 63), run = uint32_t(first >> 8) & 15;
        // Alone: the second store goes where the first then goes.
        table[i] = first | upperBytes(0, run, run, run + 1);
        // The rest of the looked-up bits at the top, zeros after them.
        const uint64_t second = single[(i << used) & (N - 1)];
        const uint32_t bits = uint32_t(second & 63);
        if ((second & kFastValueFollows) || bits == 0 || used + bits > fastBits) continue;
        const uint64_t both = (first & ~uint64_t{63}) | (used + bits);
        const int32_t secondValue = int16_t(second >> 16);
        if (second & kFastEndOfBlock) {
            // Read only while the block has room after the first code; the advance ends the block.
            table[i] = both | upperBytes(0, run, run + 1, 64);
        } else if (secondValue >= INT8_MIN && secondValue <= INT8_MAX) {
            const uint32_t at = run + ((second >> 8) & 15) + 1;
            table[i] = both | upperBytes(secondValue, at, at, at + 1);
        }
    }
}

// Marks the DC entries resolved in the lookahead whose looked-up bits go on with the end-of-block
// code (a block of one value), and adds that code's bits to theirs. The AC entries hold one code.
void addEndsOfBlock(uint32_t (&dc)[1u << QVHuffDCFastBits], const uint64_t (&ac)[1u << QVHuffACFastBits]) {
    for (uint32_t i = 0; i < (1u << QVHuffDCFastBits); ++i) {
        const uint32_t used = dc[i] & 63;
        if (dc[i] == 0 || (dc[i] & kFastValueFollows)) continue;
        // The rest of the looked-up bits at the top of the AC lookahead's, zeros after them.
        const uint64_t next = ac[(i << used << (QVHuffACFastBits - QVHuffDCFastBits)) & ((1u << QVHuffACFastBits) - 1)];
        const uint32_t bits = uint32_t(next & 63);
        if ((next & kFastTwoLevel) == kFastEndOfBlock && used + bits <= QVHuffDCFastBits)
            dc[i] = (dc[i] & ~uint32_t{63}) | kFastEndOfBlock | (used + bits);
    }
}

void makeFastTables(QVHuffDecodeState* state, int set) {
    std::memset(state->dcFast[set], 0, sizeof state->dcFast[set]);
    std::fill(std::begin(state->acFast[set]), std::end(state->acFast[set]), kFastTwoLevel);
    if (state->dcPresent[set])
        forEachCode(state->dcSource[set], [&](uint8_t symbol, uint32_t code, uint32_t length) {
            fillFast(state->dcFast[set], QVHuffDCFastBits, code, length, symbol, false);
        });
    if (state->acPresent[set])
        forEachCode(state->acSource[set], [&](uint8_t symbol, uint32_t code, uint32_t length) {
            fillFast(state->acFast[set], QVHuffACFastBits, code, length, symbol, true);
        });
    addEndsOfBlock(state->dcFast[set], state->acFast[set]);
    addSecondCodes(state->acFast[set], QVHuffACFastBits);
}

}  // namespace

uint32_t JPEGMakeHuffTables(QVHuffDecodeState* state, int32_t mode) {
    bool fits = true;
    for (int set = 0; set < 2; ++set) {
        if (state->dcPresent[set]) {
            std::memset(state->dcLookup[set], 0, sizeof state->dcLookup[set]);
            std::memset(state->dcValue[set], 0, sizeof state->dcValue[set]);
            forEachCode(state->dcSource[set], [&](uint8_t s, uint32_t code, uint32_t length) {
                const bool prefixed = length >= 5 && (code >> (length - 5)) == 0x1F;
                if (length > kDCPeekBits || (!prefixed && length > kDCFirstBits) || s > 15) {
                    fits = false;
                    return;
                }
                if (prefixed) {
                    const uint32_t rest = kDCPeekBits - 5, used = length - 5;
                    const uint32_t first = (code & ((1u << used) - 1)) << (rest - used);
                    for (uint32_t i = 0; i < (1u << (rest - used)); ++i)
                        state->dcLookup[set][64 + first + i] = uint8_t(length << 4 | s);
                    return;
                }
                const uint32_t first = code << (kDCFirstBits - length);
                for (uint32_t i = 0; i < (1u << (kDCFirstBits - length)); ++i) {
                    const uint32_t index = first + i;
                    if (s != 0 && length + s <= kDCFirstBits) {
                        const uint32_t bits = (index >> (kDCFirstBits - length - s)) & ((1u << s) - 1);
                        state->dcLookup[set][index] = uint8_t((length + s) << 4 | s);
                        state->dcValue[set][index] = int8_t(extend(bits, s));
                    } else {
                        state->dcLookup[set][index] = uint8_t(length << 4 | s);
                    }
                }
            });
        }
        if (fits) makeFastTables(state, set);
        if (state->acPresent[set]) {
            std::memset(state->acLookup[set], 0, sizeof state->acLookup[set]);
            forEachCode(state->acSource[set], [&](uint8_t symbol, uint32_t code, uint32_t length) {
                const bool prefixed = length >= 6 && (code >> (length - 6)) == 0x3F;
                if (length > kACPeekBits || (!prefixed && length > kACFirstBits)) {
                    fits = false;
                    return;
                }
                const uint32_t bits = mode == 0 ? length : length + (symbol & 15);
                const uint32_t entry = bits << 8 | symbol;
                const uint32_t rest = prefixed ? kACPeekBits - 6 : kACFirstBits;
                const uint32_t used = prefixed ? length - 6 : length;
                const uint32_t first = (prefixed ? 1024 : 0) + ((code & ((1u << used) - 1)) << (rest - used));
                for (uint32_t i = 0; i < (1u << (rest - used)); ++i) state->acLookup[set][first + i] = uint16_t(entry);
            });
        }
    }
    return fits ? QVHuffOK : QVHuffBadTable;
}

void QVHuffInitEncode() {
    JPEGMakeHuffE(&gEncodeState);
    pJPEG_E = &gEncodeState;
}

uint32_t QVHuffInitDecode() {
    std::memset(&gDecodeState, 0, sizeof gDecodeState);
    for (int set = 0; set < 2; ++set) {
        std::memcpy(gDecodeState.dcSource[set], kDCSources[set], tableBytes(kDCSources[set]));
        std::memcpy(gDecodeState.acSource[set], kACSources[set], tableBytes(kACSources[set]));
        gDecodeState.dcPresent[set] = gDecodeState.acPresent[set] = true;
    }
    const uint32_t result = JPEGMakeHuffTables(&gDecodeState, 0);
    pJPEG_D = &gDecodeState;
    return result;
}

void QVHuffTerminate() {
    pJPEG_E = nullptr;
    pJPEG_D = nullptr;
}

int32_t JPEGEncodeMCUReference(int32_t tableSet, const int16_t* coefficients, QVBitWriter* writer, int32_t previousDC,
                               int32_t uniform) {
    const QVHuffEncodeState& e = *pJPEG_E;
    const int set = tableSet ? 1 : 0;
    const int32_t diff = std::clamp(int32_t(coefficients[0]) - previousDC, QVHuffMinDCDiff, QVHuffMaxDCDiff);
    const uint32_t dc = ulMagnitudeFix[size_t(diff + 1024)];
    const uint32_t dcCategory = dc & 0xFFFF;
    writeBits(writer, uint64_t(e.dcCode[set][dcCategory]) << dcCategory | (dc >> 16), e.dcLength[set][dcCategory] + dcCategory);
    const int32_t reconstructedDC = previousDC + diff;
    const auto endOfBlock = [&] { writeBits(writer, e.acCode[set][0x00], e.acLength[set][0x00]); };
    if (uniform) {
        endOfBlock();
        return reconstructedDC;
    }
    int k = 1;
    while (k < 64) {
        int j = k;
        while (j < 64 && coefficients[zigzag[j]] == 0) ++j;
        if (j == 64) {
            endOfBlock();
            return reconstructedDC;
        }
        int run = j - k;
        for (; run >= 16; run -= 16) writeBits(writer, e.acCode[set][0xF0], e.acLength[set][0xF0]);
        const int32_t value = std::clamp(int32_t(coefficients[zigzag[j]]), -QVHuffMaxAC, QVHuffMaxAC);
        const uint32_t ac = ulMagnitudeFix[size_t(value + 1024)];
        const uint32_t category = ac & 0xFFFF;
        const uint32_t symbol = uint32_t(run) << 4 | category;
        writeBits(writer, uint64_t(e.acCode[set][symbol]) << category | (ac >> 16), e.acLength[set][symbol] + category);
        k = j + 1;
    }
    return reconstructedDC;
}

namespace {

// kZigzagBits[k][n]: the zigzag-order bits of the natural positions 4k...4k+3 set in nibble n.
struct ZigzagBits {
    uint64_t table[16][16];
    constexpr ZigzagBits() : table{} {
        uint32_t position[64] = {};
        for (uint32_t i = 0; i < 64; ++i) position[cZigZag2[i]] = i;
        for (uint32_t k = 0; k < 16; ++k)
            for (uint32_t n = 0; n < 16; ++n)
                for (uint32_t b = 0; b < 4; ++b)
                    if (n >> b & 1) table[k][n] |= uint64_t{1} << position[4 * k + b];
    }
};
constexpr ZigzagBits kZigzagBits;

// Values with a merged AC entry.
inline bool isSmallAC(int32_t value) {
    return uint32_t(value + QVHuffSmallAC - 1) < uint32_t(2 * QVHuffSmallAC - 1);
}

// Module-local copies: read without going through the exported symbols' indirection.
constexpr std::array<uint8_t, 64> kZigzag = [] {
    std::array<uint8_t, 64> order{};
    for (size_t i = 0; i < 64; ++i) order[i] = cZigZag2[i];
    return order;
}();
constexpr std::array<uint32_t, 2048> kMagnitudeTable = makeMagnitudeFix();
const uint32_t* const kMagnitude = kMagnitudeTable.data() + 1024;

// Natural-order mask to zigzag order.
uint64_t zigzagOrderMask(uint64_t natural) {
    uint64_t mask = 0;
    for (int k = 0; k < 16; ++k) mask |= kZigzagBits.table[k][(natural >> (4 * k)) & 15];
    return mask;
}

}  // namespace

uint64_t QVNonZeroMask(const int16_t* coefficients) {
    uint64_t zeros = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + i + 8));
        const __m128i eq = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        zeros |= uint64_t(uint32_t(_mm_movemask_epi8(eq))) << i;
    }
#else
    for (int i = 0; i < 64; ++i) zeros |= uint64_t(coefficients[i] == 0) << i;
#endif
    return ~zeros;
}

int32_t JPEGEncodeMCU(int32_t tableSet, const int16_t* coefficients, QVBitWriter* writer, int32_t previousDC,
                      int32_t uniform) {
    return JPEGEncodeMCUNonZero(tableSet, coefficients, uniform ? 0 : QVNonZeroMask(coefficients), writer,
                                previousDC);
}

namespace {

// The block coder's copy of a QVBitWriter, held in registers and written a byte at a time: every
// put stores the 8 bytes from the current position unconditionally and moves it on by the whole
// bytes among the pending bits, so no branch depends on where a word fills. The bytes past the
// position that such a store writes are scratch, later overwritten (the writer's contract allows
// anything there). Near the end of the buffer bytes go out one by one; a byte past the capacity is
// counted but not stored, and storeTo then marks the writer overflowed.
struct RegisterWriter {
    uint8_t* begin;
    size_t capacity;
    ptrdiff_t lastWord;  // last position at which 8 bytes still fit; negative when none do
    size_t written;
    uint64_t acc;        // the pending bits in the low `count` bits; the bits above them are stale
    uint32_t count;      // pending bits: 0...7 between puts
    bool overflowed = false;

    explicit RegisterWriter(const QVBitWriter& w)
        : begin(w.begin), capacity(w.capacity), lastWord(ptrdiff_t(w.capacity) - 8), written(w.written),
          acc(w.count ? w.acc >> (64 - w.count) : 0), count(w.count) {
        if (count >= 8) flush();
    }

    void storeTo(QVBitWriter* w) const {
        if (overflowed) w->overflowed = true;
        w->written = written;
        w->count = count;
        w->acc = count ? acc << (64 - count) : 0;
    }

    // The same bits as writeBits; n is 1...57.
    void put(uint64_t v, uint32_t n) {
        acc = acc << n | v;
        count += n;
        flush();
    }

private:
    // Writes out the whole bytes of the pending bits (1...64 of them).
    void flush() {
        const uint64_t word = acc << (64 - count);
        const uint32_t bytes = count >> 3;
        if (ptrdiff_t(written) <= lastWord) [[likely]] {
            const uint64_t bigEndian = __builtin_bswap64(word);
            std::memcpy(begin + written, &bigEndian, 8);
        } else {
            for (uint32_t i = 0; i < bytes; ++i) {
                if (written + i < capacity)
                    begin[written + i] = uint8_t(word >> (56 - 8 * i));
                else
                    overflowed = true;
            }
        }
        written += bytes;
        count &= 7;
    }
};

}  // namespace

namespace {

// Writes the DC difference's code; with end set, the end-of-block in the same write: uniform and
// DC-only blocks, common on screens. Returns end.
__attribute__((always_inline)) inline bool putDC(const QVHuffEncodeState& e, int set, int32_t diff, bool end,
                                                 RegisterWriter& w) {
    const uint32_t dc = e.dcMerged[set][diff + 1024];
    if (end) {
        const uint32_t endLength = e.acLength[set][0x00];
        w.put(uint64_t(dc >> 8) << endLength | e.acCode[set][0x00], (dc & 0xFF) + endLength);
        return true;
    }
    w.put(dc >> 8, dc & 0xFF);
    return false;
}

// Writes the runs of sixteen zeros a run of run zeros starts with; returns the rest, 0...15.
__attribute__((always_inline)) inline uint32_t putLongRun(const QVHuffEncodeState& e, int set, uint32_t run,
                                                          RegisterWriter& w) {
    if (run >= 16) [[unlikely]] {
        const uint64_t zeros = e.zeroRuns[set][(run >> 4) - 1];
        w.put(zeros >> 8, uint32_t(zeros & 0xFF));
    }
    return run & 15;
}

// The reference's walk, jumping from one non-zero coefficient to the next through the mask;
// small values take their code and extra bits from one merged entry.
__attribute__((always_inline)) inline int32_t encodeBlock(const QVHuffEncodeState& e, int set,
                                                          const int16_t* coefficients, uint64_t nonZero,
                                                          RegisterWriter& w, int32_t previousDC) {
    // A local, so that the writer's stores do not make the compiler reload it. The rare paths
    // (long runs, large values) read their tables through e: fewer registers in the loop.
    const uint32_t* const acMerged = e.acMerged[set] + QVHuffSmallAC;  // [run * 2 * QVHuffSmallAC + value]
    const int32_t diff = std::clamp(int32_t(coefficients[0]) - previousDC, QVHuffMinDCDiff, QVHuffMaxDCDiff);
    const uint64_t acNatural = nonZero & ~uint64_t{1};
    if (putDC(e, set, diff, acNatural == 0, w)) return previousDC + diff;
    uint32_t next = 1;  // zigzag position after the last coded coefficient
    for (uint64_t ac = zigzagOrderMask(acNatural); ac; ac &= ac - 1) {
        const uint32_t j = uint32_t(__builtin_ctzll(ac));
        const uint32_t run = putLongRun(e, set, j - next, w);
        next = j + 1;
        // Indices in 64 bits: no sign extension between the loads.
        const ptrdiff_t value = coefficients[kZigzag[j]];
        if (isSmallAC(int32_t(value))) [[likely]] {
            const uint32_t entry = acMerged[ptrdiff_t(run) * 2 * QVHuffSmallAC + value];
            // A following small value after a short run goes out in the same write.
            if (const uint64_t rest = ac & (ac - 1)) {
                const uint32_t j2 = uint32_t(__builtin_ctzll(rest));
                const ptrdiff_t value2 = coefficients[kZigzag[j2]];
                if (j2 - next < 16 && isSmallAC(int32_t(value2))) {
                    const uint32_t entry2 = acMerged[ptrdiff_t(j2 - next) * 2 * QVHuffSmallAC + value2];
                    w.put(uint64_t(entry >> 8) << (entry2 & 0xFF) | entry2 >> 8, (entry & 0xFF) + (entry2 & 0xFF));
                    next = j2 + 1;
                    ac = rest;
                    continue;
                }
            }
            w.put(entry >> 8, entry & 0xFF);
            continue;
        }
        const uint32_t magnitude = kMagnitude[std::clamp(int32_t(value), -QVHuffMaxAC, QVHuffMaxAC)];
        const uint32_t category = magnitude & 0xFFFF;
        const uint32_t symbol = run << 4 | category;
        w.put(uint64_t(e.acCode[set][symbol]) << category | (magnitude >> 16), e.acLength[set][symbol] + category);
    }
    if (next < 64) w.put(e.acCode[set][0x00], e.acLength[set][0x00]);
    return previousDC + diff;
}

}  // namespace

int32_t JPEGEncodeMCUNonZero(int32_t tableSet, const int16_t* coefficients, uint64_t nonZero, QVBitWriter* writer,
                             int32_t previousDC) {
    RegisterWriter w(*writer);
    const int32_t dc = encodeBlock(*pJPEG_E, tableSet ? 1 : 0, coefficients, nonZero, w, previousDC);
    w.storeTo(writer);
    return dc;
}

namespace {

__attribute__((always_inline)) inline int32_t encodeBlocks(int32_t tableSet, const int16_t* blocks,
                                                           const uint64_t* nonZero, size_t count, QVBitWriter* writer,
                                                           int32_t previousDC) {
    const QVHuffEncodeState& e = *pJPEG_E;
    const int set = tableSet ? 1 : 0;
    RegisterWriter w(*writer);
    for (size_t b = 0; b < count; ++b) previousDC = encodeBlock(e, set, blocks + 64 * b, nonZero[b], w, previousDC);
    w.storeTo(writer);
    return previousDC;
}

}  // namespace

int32_t JPEGEncodeBlocks(int32_t tableSet, const int16_t* blocks, const uint64_t* nonZero, size_t count,
                         QVBitWriter* writer, int32_t previousDC) {
    return encodeBlocks(tableSet, blocks, nonZero, count, writer, previousDC);
}

#if QV_KERNELS_AVX2
// The same code with the BMI shifts and bit scans, which take their counts from any register.
__attribute__((target("bmi,bmi2"))) int32_t JPEGEncodeBlocksBMI2(int32_t tableSet, const int16_t* blocks,
                                                                  const uint64_t* nonZero, size_t count,
                                                                  QVBitWriter* writer, int32_t previousDC) {
    return encodeBlocks(tableSet, blocks, nonZero, count, writer, previousDC);
}
#endif

#if QV_KERNELS_AVX512
QV_AVX512_INTRINSICS_BEGIN

namespace {

// Natural index of zigzag positions 0...31 and 32...63, as 16-bit permute indices.
alignas(64) constexpr std::array<int16_t, 64> kZigzagIndex = [] {
    std::array<int16_t, 64> order{};
    for (size_t i = 0; i < 64; ++i) order[i] = int16_t(cZigZag2[i]);
    return order;
}();

// One block in zigzag order: for each position the extra bits of its clamped value above its
// category, (bits << 4) | category, into codes; returns the zigzag-order mask of the non-zero
// positions, and in natural the natural-order one.
QV_TARGET_AVX512 inline uint64_t prepareBlock(const int16_t* coefficients, uint16_t* codes, uint64_t* natural) {
    const __m512i a = _mm512_loadu_si512(coefficients);
    const __m512i b = _mm512_loadu_si512(coefficients + 32);
    *natural = uint64_t(_mm512_test_epi16_mask(a, a)) | uint64_t(_mm512_test_epi16_mask(b, b)) << 32;
    uint64_t zigzag = 0;
    for (int half = 0; half < 2; ++half) {
        const __m512i index = _mm512_load_si512(kZigzagIndex.data() + 32 * half);
        const __m512i z = _mm512_permutex2var_epi16(a, index, b);
        zigzag |= uint64_t(_mm512_test_epi16_mask(z, z)) << (32 * half);
        const __m512i clamped =
            _mm512_min_epi16(_mm512_max_epi16(z, _mm512_set1_epi16(-QVHuffMaxAC)), _mm512_set1_epi16(QVHuffMaxAC));
        const __m512i sign = _mm512_srai_epi16(clamped, 15);
        const __m512i magnitude = _mm512_abs_epi16(clamped);
        // Leading zeros of each 16-bit magnitude from the 32-bit count: the odd lanes' directly
        // (valid where not 0), the even lanes' once shifted into the upper half.
        const __m512i high = _mm512_slli_epi32(_mm512_lzcnt_epi32(magnitude), 16);
        const __m512i low = _mm512_lzcnt_epi32(_mm512_slli_epi32(magnitude, 16));
        const __m512i zeros = _mm512_mask_blend_epi16(0xAAAAAAAA, low, high);
        const __m512i category = _mm512_sub_epi16(_mm512_set1_epi16(16), zeros);
        // Negative values take the complement of their magnitude within the category.
        const __m512i ones = _mm512_srlv_epi16(_mm512_set1_epi16(-1), zeros);
        const __m512i bits = _mm512_ternarylogic_epi32(magnitude, ones, sign, 0x78);  // a ^ (b & c)
        _mm512_store_si512(codes + 32 * half, _mm512_or_si512(_mm512_slli_epi16(bits, 4), category));
    }
    return zigzag;
}

// encodeBlock's bits with every coefficient's category and extra bits prepared in vector
// registers: per non-zero coefficient the run, one entry by run and category, one put.
QV_TARGET_AVX512 inline int32_t encodeBlockAVX512(const QVHuffEncodeState& e, int set, const int16_t* coefficients,
                                                  uint64_t nonZero, RegisterWriter& w, int32_t previousDC) {
    const uint64_t acNatural = nonZero & ~uint64_t{1};
    const int32_t diff = std::clamp(int32_t(coefficients[0]) - previousDC, QVHuffMinDCDiff, QVHuffMaxDCDiff);
    if (acNatural == 0) {
        putDC(e, set, diff, true, w);
        return previousDC + diff;
    }
    alignas(64) uint16_t codes[64];
    uint64_t natural;
    const uint64_t zigzag = prepareBlock(coefficients, codes, &natural);
    // A mask other than the coefficients' own takes the scalar walk.
    if (acNatural != (natural & ~uint64_t{1})) [[unlikely]]
        return encodeBlock(e, set, coefficients, nonZero, w, previousDC);
    putDC(e, set, diff, false, w);
    const uint64_t* const room = e.acRoom[set];
    uint32_t next = 1;
    for (uint64_t ac = zigzag & ~uint64_t{1}; ac;) {
        const uint32_t j = uint32_t(__builtin_ctzll(ac));
        ac &= ac - 1;
        const uint32_t run = putLongRun(e, set, j - next, w);
        next = j + 1;
        const uint64_t code = codes[j];
        const uint64_t entry = room[run << 4 | (code & 15)];
        uint64_t bits = entry >> 8 | code >> 4;
        uint32_t length = uint32_t(entry & 0xFF);
        // The next coefficient after a short run goes out in the same write (at most 52 bits).
        if (ac) {
            const uint32_t j2 = uint32_t(__builtin_ctzll(ac));
            if (j2 - next < 16) {
                const uint64_t code2 = codes[j2];
                const uint64_t entry2 = room[(j2 - next) << 4 | (code2 & 15)];
                const uint32_t length2 = uint32_t(entry2 & 0xFF);
                bits = bits << length2 | entry2 >> 8 | code2 >> 4;
                length += length2;
                next = j2 + 1;
                ac &= ac - 1;
            }
        }
        w.put(bits, length);
    }
    if (next < 64) w.put(e.acCode[set][0x00], e.acLength[set][0x00]);
    return previousDC + diff;
}

}  // namespace

QV_TARGET_AVX512 int32_t JPEGEncodeBlocksAVX512(int32_t tableSet, const int16_t* blocks, const uint64_t* nonZero,
                                                size_t count, QVBitWriter* writer, int32_t previousDC) {
    const QVHuffEncodeState& e = *pJPEG_E;
    const int set = tableSet ? 1 : 0;
    RegisterWriter w(*writer);
    for (size_t b = 0; b < count; ++b)
        previousDC = encodeBlockAVX512(e, set, blocks + 64 * b, nonZero[b], w, previousDC);
    w.storeTo(writer);
    return previousDC;
}
QV_AVX512_INTRINSICS_END
#endif

void FlushCode(QVBitWriter* w) {
    while (w->count > 0) {
        if (w->written < w->capacity)
            w->begin[w->written] = uint8_t(w->acc >> 56);
        else
            w->overflowed = true;
        ++w->written;
        w->acc <<= 8;
        w->count = w->count > 8 ? w->count - 8 : 0;
    }
    w->acc = 0;
}

uint32_t QVCoefficientSpread(const int16_t* coefficients) {
    uint32_t spread = 0;
    for (uint32_t i = 1; i < 64; ++i)
        if (coefficients[i] != 0) spread |= i;
    return spread;
}

uint32_t JPEGDecodeMCUReference(QVBitReader* reader, int16_t* coefficients, int32_t* dcPredictor,
                                int32_t tableSet) {
    const QVHuffDecodeState& d = *pJPEG_D;
    const int set = tableSet ? 1 : 0;
    std::memset(coefficients, 0, 64 * sizeof(int16_t));
    QVBitReader r = *reader;

    ensure(&r, kDCPeekBits);
    const uint32_t dcBits = peek(&r, kDCPeekBits);
    const bool dcFirst = dcBits < kDCPrefixed;
    const uint32_t dcIndex = dcFirst ? dcBits >> (kDCPeekBits - kDCFirstBits) : 64 + (dcBits & 0x7F);
    const uint8_t dcEntry = d.dcLookup[set][dcIndex];
    if (dcEntry == 0) return QVHuffBadCode;
    r.consumed += dcEntry >> 4;
    const uint32_t category = dcEntry & 15;
    if (category != 0) {
        const int32_t folded = dcFirst ? d.dcValue[set][dcIndex] : 0;
        *dcPredictor += folded ? folded : extend(take(&r, category), category);
    }
    coefficients[0] = int16_t(*dcPredictor);

    for (uint32_t k = 1; k < 64; ++k) {
        ensure(&r, kACPeekBits);
        const uint32_t acBits = peek(&r, kACPeekBits);
        const uint32_t acIndex = acBits < kACPrefixed ? acBits >> (kACPeekBits - kACFirstBits) : 1024 + (acBits & 0x3FF);
        const uint16_t acEntry = d.acLookup[set][acIndex];
        if (acEntry == 0) return QVHuffBadCode;
        r.consumed += acEntry >> 8;
        const uint32_t symbol = acEntry & 0xFF;
        if (symbol == 0) break;
        k += symbol >> 4;
        if (k > 63) break;
        const uint32_t size = symbol & 15;
        if (size != 0) coefficients[cZigZag2[k]] = int16_t(extend(take(&r, size), size));
    }
    *reader = r;
    return exhausted(&r) ? QVHuffExhausted : QVHuffOK;
}

namespace {

// 64 bits from bit position at of a stream, most significant first; the top 57 are always valid.
inline uint64_t bitsAt(const uint8_t* start, size_t at) {
    uint64_t word;
    std::memcpy(&word, start + (at >> 3), 8);
    return __builtin_bswap64(word) << (at & 7);
}


// The bits in the lowest field, so a shift by the entry takes them without masking.
inline uint32_t fastBits(uint64_t entry) { return entry & 63; }
inline uint32_t fastRun(uint64_t entry) { return (entry >> 8) & 15; }
inline int16_t fastValue(uint64_t entry) { return int16_t(entry >> 16); }

}  // namespace

namespace {

// Bits read straight from memory: `valid` bits from bit position at, left-aligned in bits.
struct BitRegister {
    const uint8_t* start;
    size_t at;
    uint64_t bits;
    uint32_t valid;

    void reload() {
        bits = bitsAt(start, at);
        valid = 64 - uint32_t(at & 7);
    }
};

// A DC code with its value: at most 12 + 15 bits.
constexpr uint32_t kDCStepBits = 27;

// The reference's steps on bits read straight from memory into a register: a lookahead entry
// gives a code and its value in one step; other codes go through the two-level tables, as in the
// reference. The register is reloaded whenever fewer bits remain than the next step may need.
// Stores only the coefficients the block codes, on coefficients that are 0 at 1...63; `stored`
// takes their natural indices, ORed. QVHuffOK or QVHuffBadCode, which leaves the register
// anywhere. Inlined into each entry point, so that one compiled for BMI2 shifts by a register's
// count without the flags dependency.
template <bool kBMI2>
[[gnu::always_inline]] inline uint32_t decodeBlockBits(const QVHuffDecodeState& d, int set, const uint64_t* acFast,
                                                       BitRegister& r, int16_t* coefficients, int32_t* dcPredictor,
                                                       uint32_t& stored) {
    // The bit position is end - valid: only the count moves with each step.
    uint64_t bits = r.bits;
    uint32_t valid = r.valid;
    size_t end = r.at + valid;
    const uint8_t* const start = r.start;
    const auto reload = [&] {
        const size_t at = end - valid;
        bits = bitsAt(start, at);
        valid = 64 - uint32_t(at & 7);
        end = at + valid;
    };
    if (valid < kDCStepBits) reload();
    const auto consume = [&](uint32_t n) {
        bits <<= n;
        valid -= n;
    };
    // consume(n) for the common step's n < 64. SHLX takes its count modulo 64 itself, which
    // spares a mask on the path from one table lookup to the next.
    const auto consumeEntry = [&](uint32_t n) {
        if constexpr (kBMI2) {
            __asm__("shlx %q2, %1, %0" : "=r"(bits) : "r"(bits), "r"(n));
            valid -= n;
        } else {
            consume(n);
        }
    };
    const auto leave = [&](uint32_t result) {
        r.bits = bits;
        r.valid = valid;
        r.at = end - valid;
        return result;
    };

    const uint32_t dcFast = d.dcFast[set][bits >> (64 - QVHuffDCFastBits)];
    if (dcFast != 0) {
        if (dcFast & kFastValueFollows) {
            const uint32_t size = uint32_t(fastValue(dcFast));
            consume(fastBits(dcFast));
            *dcPredictor += extend(uint32_t(bits >> (64 - size)), size);
            consume(size);
        } else {
            *dcPredictor += fastValue(dcFast);
            consume(fastBits(dcFast));
            // The end of block came with it: a block of one value.
            if (dcFast & kFastEndOfBlock) {
                coefficients[0] = int16_t(*dcPredictor);
                return leave(QVHuffOK);
            }
        }
    } else {
        const uint32_t dcBits = uint32_t(bits >> (64 - kDCPeekBits));
        const bool dcFirst = dcBits < kDCPrefixed;
        const uint32_t dcIndex = dcFirst ? dcBits >> (kDCPeekBits - kDCFirstBits) : 64 + (dcBits & 0x7F);
        const uint8_t dcEntry = d.dcLookup[set][dcIndex];
        if (dcEntry == 0) {
            coefficients[0] = 0;
            return leave(QVHuffBadCode);
        }
        const uint32_t category = dcEntry & 15;
        consume(dcEntry >> 4);
        if (category != 0) {
            const int32_t folded = dcFirst ? d.dcValue[set][dcIndex] : 0;
            if (folded) {
                *dcPredictor += folded;
            } else {
                *dcPredictor += extend(uint32_t(bits >> (64 - category)), category);
                consume(category);
            }
        }
    }
    coefficients[0] = int16_t(*dcPredictor);

    // A lookahead step needs QVHuffACFastBits bits; a two-level one a code, or code and value
    // bits counted together, of at most 31 bits, then at most 15 value bits.
    constexpr uint32_t kSlowStepBits = 46;
    // Indices in full registers: they address the zigzag table and the block without widening.
    for (size_t k = 1; k < 64;) {
        if (valid < QVHuffACFastBits) reload();
        // The entry's fields are read each by a load of its own, which spares the shifts and
        // masks of taking them from one register.
        const size_t index = bits >> (64 - QVHuffACFastBits);
        const uint8_t* const fields = reinterpret_cast<const uint8_t*>(acFast + index);
        uint32_t low;
        if constexpr (kBMI2) {
            // Straight from the index: the next step waits on this load alone, not on the
            // address the other fields' loads share.
            __asm__("movzbl (%1,%2,8), %0" : "=r"(low) : "r"(acFast), "r"(index), "m"(*fields));
        } else {
            low = fields[0];
        }
        // Entries that need the two-level step have both flags: one test sends them there too.
        // The common step takes one code, or two when the second fits the looked-up bits and the
        // block has room for both.
        if (!(low & kFastTwoLevel) && k + fields[kFastReachByte] <= 63) [[likely]] {
            const size_t first = k + fields[1], second = k + fields[kFastSecondAtByte];
            const uint32_t firstIndex = kZigzag[first], secondIndex = kZigzag[second];
            // A run of sixteen zeros stores a 0: its index too, which only costs a shortcut.
            stored |= firstIndex;
            stored |= secondIndex;
            // Without a second value this stores a 0 where the first then goes.
            coefficients[secondIndex] = int8_t(fields[kFastSecondValueByte]);
            int16_t value;
            std::memcpy(&value, fields + 2, 2);
            coefficients[firstIndex] = value;
            // An end of block after the first code advances past the block's end.
            k += fields[kFastAdvanceByte];
            consumeEntry(low);
            continue;
        }
        uint64_t entry;
        std::memcpy(&entry, fields, 8);
        const uint32_t run = fastRun(entry);
        // One flag: an end of block alone, or a code whose value bits follow it. Entries without
        // room for their codes, like those with both flags, take the two-level step.
        if ((entry & kFastTwoLevel) && (entry & kFastTwoLevel) != kFastTwoLevel) {
            if (entry & kFastEndOfBlock) {
                consume(fastBits(entry));
                break;
            }
            if (k + run <= 63) {
                k += run;
                const uint32_t size = uint32_t(fastValue(entry));
                consume(fastBits(entry));
                if (valid < size) reload();
                stored |= kZigzag[k];
                coefficients[kZigzag[k]] = int16_t(extend(uint32_t(bits >> (64 - size)), size));
                consume(size);
                ++k;
                continue;
            }
            // A run past the block's end: the two-level step consumes the code alone.
        }
        if (valid < kSlowStepBits) reload();
        const uint32_t acBits = uint32_t(bits >> (64 - kACPeekBits));
        const uint32_t acIndex = acBits < kACPrefixed ? acBits >> (kACPeekBits - kACFirstBits) : 1024 + (acBits & 0x3FF);
        const uint16_t acEntry = d.acLookup[set][acIndex];
        if (acEntry == 0) return leave(QVHuffBadCode);
        consume(acEntry >> 8);
        const uint32_t symbol = acEntry & 0xFF;
        if (symbol == 0) break;
        k += symbol >> 4;
        if (k > 63) break;
        const uint32_t size = symbol & 15;
        if (size != 0) {
            stored |= kZigzag[k];
            coefficients[kZigzag[k]] = int16_t(extend(uint32_t(bits >> (64 - size)), size));
            consume(size);
        }
        ++k;
    }
    return leave(QVHuffOK);
}

// Clears a block of 64 coefficients.
inline void clearBlock(int16_t* coefficients) {
#if defined(__SSE2__)
    // Spelled out: the compiler makes a 128-byte memset a string store, slow to start.
    for (int i = 0; i < 64; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(coefficients + i), _mm_setzero_si128());
#else
    std::memset(coefficients, 0, 64 * sizeof(int16_t));
#endif
}

// Whether a block starting at byte offset may load its bits straight from memory.
inline bool withinReach(const QVBitReader& reader, size_t offset) {
    return offset <= reader.readable && reader.readable - offset >= QVHuffBlockReach;
}

template <bool kBMI2>
[[gnu::always_inline]] inline uint32_t decodeMCUFast(QVBitReader* reader, int16_t* coefficients,
                                                     int32_t* dcPredictor, int32_t tableSet, uint32_t* spread) {
    if (!withinReach(*reader, reader->offset)) {
        const uint32_t result = JPEGDecodeMCUReference(reader, coefficients, dcPredictor, tableSet);
        if (spread) *spread = QVCoefficientSpread(coefficients);
        return result;
    }
    const QVHuffDecodeState& d = *pJPEG_D;
    const int set = tableSet ? 1 : 0;
    const uint64_t* acFast = d.acFast[set];
    // One register for the table: the lookup that each step waits on then needs no extra add.
    __asm__("" : "+r"(acFast));
    clearBlock(coefficients);
    BitRegister r{reader->start, reader->bitPosition(), 0, 0};
    r.reload();
    uint32_t stored = 0;
    const uint32_t result = decodeBlockBits<kBMI2>(d, set, acFast, r, coefficients, dcPredictor, stored);
    if (spread) *spread = stored;
    if (result != QVHuffOK) return result;
    reader->offset = r.at >> 3;
    reader->consumed = uint32_t(r.at & 7);
    reader->window = bitsAt(r.start, reader->offset * 8);
    return r.at > reader->length * 8 ? QVHuffExhausted : QVHuffOK;
}

inline void fillBlock(uint8_t* origin, size_t width, uint64_t row) {
    for (int i = 0; i < 8; ++i) std::memcpy(origin + size_t(i) * width, &row, 8);
}

inline uint64_t flatRow(int16_t dc, int16_t step) { return 0x0101010101010101ull * QVIDCTFlatValue(dc, step); }

// Blocks with more than a DC: those with only a first row or column (edges and gradients) take
// the transform's one-dimensional forms.
[[gnu::always_inline]] inline void transformShaped(const QVPlaneOutput& plane, const int16_t* coefficients,
                                                   uint32_t spread, const int16_t* steps, uint8_t* origin) {
    const size_t width = size_t(plane.width);
    if (spread < 8) {
        plane.firstRow(coefficients, steps, origin, width);
    } else if ((spread & 7) == 0) {
        plane.firstColumn(coefficients, steps, origin, width);
    } else {
        plane.transform(coefficients, steps, origin, width);
    }
}

inline uint8_t* blockOrigin(const QVPlaneOutput& plane, int32_t bx, int32_t by) {
    return plane.samples + (size_t(by) * size_t(plane.width) + size_t(bx)) * 8;
}

}  // namespace

void QVTransformPlaneBlock(const QVPlaneOutput& plane, const int16_t* coefficients, uint32_t spread,
                           const int16_t* steps, int32_t bx, int32_t by) {
    // Blocks with only a DC, common on screens, skip the transform.
    uint8_t* origin = blockOrigin(plane, bx, by);
    if (spread == 0)
        fillBlock(origin, size_t(plane.width), flatRow(coefficients[0], steps[0]));
    else
        transformShaped(plane, coefficients, spread, steps, origin);
}

namespace {

// Clears what a block stored beyond its DC, as its spread tells (every block stores its own DC).
inline void clearStored(int16_t* coefficients, uint32_t spread) {
    if (spread == 0) return;
    if (spread < 8) {
        std::memset(coefficients, 0, 8 * sizeof(int16_t));
    } else if ((spread & 7) == 0) {
        for (int i = 8; i < 64; i += 8) coefficients[i] = 0;
    } else {
        clearBlock(coefficients);
    }
}

// The blocks of a plane one after the other as decodeMCUFast decodes them, the bits kept in
// registers from block to block, each transformed where it lies.
template <bool kBMI2>
[[gnu::always_inline]] inline void decodePlane(QVBitReader* reader, int32_t tableSet, const QVPlaneOutput& plane) {
    const QVHuffDecodeState& d = *pJPEG_D;
    const int set = tableSet ? 1 : 0;
    const uint64_t* acFast = d.acFast[set];
    __asm__("" : "+r"(acFast));
    alignas(32) int16_t coefficients[64];
    clearBlock(coefficients);
    alignas(32) int16_t steps[64];
    std::memcpy(steps, plane.steps, sizeof steps);
    const int32_t blocksX = (plane.width + 7) / 8, blocksY = (plane.height + 7) / 8;
    const size_t lengthBits = reader->length * 8;
    BitRegister r{reader->start, reader->bitPosition(), 0, 0};
    // Blocks out of reach go to the reference, and so do all after them.
    if (withinReach(*reader, reader->offset)) r.reload();
    int32_t dc = 0;
    int32_t flatDC = INT32_MIN;  // the DC whose samples flat holds
    uint64_t flat = 0;
    for (int32_t block = 0, bx = 0, by = 0; block < blocksX * blocksY; ++block) {
        uint32_t spread = 0;
        uint32_t result;
        const size_t blockStart = r.at;
        if (withinReach(*reader, blockStart >> 3)) [[likely]] {
            result = decodeBlockBits<kBMI2>(d, set, acFast, r, coefficients, &dc, spread);
            // A code that matches nothing leaves the block as decoded so far, and the next
            // starts where this one did.
            if (result != QVHuffOK) {
                r.at = blockStart;
                r.reload();
            } else if (r.at > lengthBits) {
                result = QVHuffExhausted;
            }
        } else {
            reader->offset = blockStart >> 3;
            reader->consumed = uint32_t(blockStart & 7);
            loadWindow(reader);
            result = JPEGDecodeMCUReference(reader, coefficients, &dc, tableSet);
            spread = QVCoefficientSpread(coefficients);
            r.at = reader->bitPosition();
        }
        // Running out ends the plane.
        if (result == QVHuffExhausted) break;
        uint8_t* origin = blockOrigin(plane, bx, by);
        if (spread == 0) {
            // Runs of blocks with one value, common on screens, share it.
            if (coefficients[0] != flatDC) {
                flatDC = coefficients[0];
                flat = flatRow(coefficients[0], steps[0]);
            }
            fillBlock(origin, size_t(plane.width), flat);
        } else {
            transformShaped(plane, coefficients, spread, steps, origin);
            clearStored(coefficients, spread);
        }
        if (++bx == blocksX) {
            bx = 0;
            ++by;
        }
    }
    reader->offset = r.at >> 3;
    reader->consumed = uint32_t(r.at & 7);
    loadWindow(reader);
}

}  // namespace

uint32_t JPEGDecodeMCU(QVBitReader* reader, int16_t* coefficients, int32_t* dcPredictor, int32_t tableSet,
                       uint32_t* spread) {
    return decodeMCUFast<false>(reader, coefficients, dcPredictor, tableSet, spread);
}

void JPEGDecodePlane(QVBitReader* reader, int32_t tableSet, const QVPlaneOutput& plane) {
    decodePlane<false>(reader, tableSet, plane);
}

#if QV_KERNELS_AVX2
__attribute__((target("bmi,bmi2"))) uint32_t JPEGDecodeMCUBMI2(QVBitReader* reader, int16_t* coefficients,
                                                              int32_t* dcPredictor, int32_t tableSet,
                                                              uint32_t* spread) {
    return decodeMCUFast<true>(reader, coefficients, dcPredictor, tableSet, spread);
}

__attribute__((target("bmi,bmi2"))) void JPEGDecodePlaneBMI2(QVBitReader* reader, int32_t tableSet,
                                                            const QVPlaneOutput& plane) {
    decodePlane<true>(reader, tableSet, plane);
}
#endif
