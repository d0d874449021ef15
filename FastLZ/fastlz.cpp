#include "fastlz.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Block layout: a sequence of instructions, the first always a literal run.
//   ctrl >> 5 == 0       literal run of (ctrl & 31) + 1 bytes that follow
//   ctrl >> 5 == 1..6    match of (ctrl >> 5) + 2 bytes
//   ctrl >> 5 == 7       match of 9 + extra bytes; level 1: one extra byte; level 2: extra bytes
//                        summed while they are 255
// A match then carries the low byte of (distance - 1); (ctrl & 31) holds its high bits.
// Level 2 reserves the 13-bit value 0x1FFF for far matches: two more bytes (high first) give
// distance = 8192 + value. The level-2 marker is bit 5 of the first byte.

namespace {

constexpr uint32_t kMaxLiteralRun = 32;
constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kShortMatchMax = 8;    // longest match coded in the opcode alone
constexpr uint32_t kLongMatchBase = 9;    // opcode 7 plus its extra length bytes
constexpr uint32_t kLevel1MaxMatch = kLongMatchBase + 255;
constexpr uint32_t kLevel1MaxDistance = 8192;            // 13 bits of distance - 1
constexpr uint32_t kLevel2FarCode = 0x1FFF;              // distance - 1 field marking a far match
constexpr uint32_t kLevel2FarBase = kLevel2FarCode + 1;  // distance of far value 0
constexpr uint32_t kLevel2MaxDistance = kLevel2FarBase + 0xFFFF;
constexpr uint32_t kLevel2FarMinMatch = 5;  // a far match costs 4 bytes: shorter ones save nothing
constexpr uint8_t kLevel2Marker = 1u << 5;

// The hash table has about one slot per input byte, between 2^8 and 2^13 slots, so a short input
// clears a short table.
constexpr int kMinHashLog = 8;
constexpr int kMaxHashLog = 13;
constexpr size_t kMaxHashSize = size_t{1} << kMaxHashLog;
// Past every 2^shift literal bytes in a row the matcher probes one position fewer in each step:
// incompressible stretches are crossed quickly, and a match found late is extended backwards.
// Level 1 (tiles: Huffman-coded data, nearly incompressible) steps up twice as fast as level 2
// (bulk data, where a missed match costs more).
constexpr int kLevel1SkipShift = 5;
constexpr int kLevel2SkipShift = 6;
// At level 1 (tiles, small payloads) an input whose first quarter (at least 16 bytes) finds no
// match is taken for incompressible: the rest goes out as literal runs without probing. Literal
// runs are the smallest coding of bytes without matches, so little is lost where a match would
// have come later. Level 2 (bulk data, far repeats) always searches the whole input.
constexpr int kGiveUpShift = 2;
constexpr size_t kGiveUpMinProbe = 16;

inline uint32_t read3(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

// read3 through one 4-byte load; p[3] must be readable.
inline uint32_t load3(const uint8_t* p) {
    if constexpr (std::endian::native != std::endian::little) return read3(p);
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v & 0xFFFFFF;
}

inline int hashLogFor(size_t length) {
    const int bits = int(std::bit_width(length - 1));
    return bits < kMinHashLog ? kMinHashLog : bits > kMaxHashLog ? kMaxHashLog : bits;
}

inline uint32_t hashOf(uint32_t sequence, int hashLog) { return (sequence * 2654435761u) >> (32 - hashLog); }

// Bytes that agree from a and b onwards, counting up to bEnd; a lies before b.
size_t commonLength(const uint8_t* a, const uint8_t* b, const uint8_t* bEnd) {
    const uint8_t* start = b;
    while (bEnd - b >= 8) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (const uint64_t diff = x ^ y) {
            const int bits = std::endian::native == std::endian::little ? std::countr_zero(diff)
                                                                        : std::countl_zero(diff);
            return size_t(b - start) + size_t(bits >> 3);
        }
        a += 8;
        b += 8;
    }
    while (b < bEnd && *a == *b) {
        ++a;
        ++b;
    }
    return size_t(b - start);
}

uint8_t* emitLiterals(uint8_t* op, const uint8_t* src, size_t count) {
    // Whole runs with a fixed-size copy (a few vector moves), then the rest.
    for (; count >= kMaxLiteralRun; count -= kMaxLiteralRun, src += kMaxLiteralRun) {
        *op++ = uint8_t(kMaxLiteralRun - 1);
        std::memcpy(op, src, kMaxLiteralRun);
        op += kMaxLiteralRun;
    }
    if (count > 0) {
        *op++ = uint8_t(count - 1);
        std::memcpy(op, src, count);
        op += count;
    }
    return op;
}

// One level-1 match: 3..264 bytes at distance 1..8192.
uint8_t* emitLevel1Match(uint8_t* op, uint32_t length, uint32_t distance) {
    const uint32_t field = distance - 1;
    if (length <= kShortMatchMax) {
        *op++ = uint8_t((length - 2) << 5 | field >> 8);
    } else {
        *op++ = uint8_t(7u << 5 | field >> 8);
        *op++ = uint8_t(length - kLongMatchBase);
    }
    *op++ = uint8_t(field & 0xFF);
    return op;
}

// One level-2 match of any length >= 3 at distance 1..73727.
uint8_t* emitLevel2Match(uint8_t* op, size_t length, uint32_t distance) {
    const bool far = distance - 1 >= kLevel2FarCode;
    const uint32_t field = far ? kLevel2FarCode : distance - 1;
    if (length <= kShortMatchMax) {
        *op++ = uint8_t((length - 2) << 5 | field >> 8);
    } else {
        *op++ = uint8_t(7u << 5 | field >> 8);
        size_t rest = length - kLongMatchBase;
        for (; rest >= 255; rest -= 255) *op++ = 255;
        *op++ = uint8_t(rest);
    }
    *op++ = uint8_t(field & 0xFF);
    if (far) {
        const uint32_t value = distance - kLevel2FarBase;
        *op++ = uint8_t(value >> 8);
        *op++ = uint8_t(value & 0xFF);
    }
    return op;
}

uint8_t* emitMatch(int level, uint8_t* op, size_t length, uint32_t distance) {
    if (level == 2) return emitLevel2Match(op, length, distance);
    // Split long level-1 matches so that no piece is shorter than kMinMatch.
    while (length > kLevel1MaxMatch) {
        const size_t piece = length - kLevel1MaxMatch >= kMinMatch ? kLevel1MaxMatch : length - kMinMatch;
        op = emitLevel1Match(op, uint32_t(piece), distance);
        length -= piece;
    }
    return emitLevel1Match(op, uint32_t(length), distance);
}

// Greedy single-probe hash matcher, skipping through literal stretches. Every instruction costs
// at most one byte more than the input it covers per 32 literal bytes, which keeps the output
// within length * 1.05 (min 66).
// Positions are stored as Entry: 16 bits suffice below 64 KiB and halve the table to clear.
template <class Entry>
int compressBlock(int level, const uint8_t* in, size_t length, uint8_t* out) {
    const uint32_t maxDistance = level == 1 ? kLevel1MaxDistance : kLevel2MaxDistance;
    const uint8_t* const end = in + length;
    uint8_t* op = out;
    const int hashLog = hashLogFor(length);
    Entry table[kMaxHashSize];
    // 0 is a valid position: candidates are always verified.
    std::memset(table, 0, sizeof(Entry) << hashLog);
    const size_t giveUpAt = level == 1 ? std::max(kGiveUpMinProbe, length >> kGiveUpShift) : length;
    const int skipShift = level == 1 ? kLevel1SkipShift : kLevel2SkipShift;

    size_t anchor = 0;
    size_t ip = 0;
    while (ip + kMinMatch <= length) {
        // The last position has no fourth byte to load.
        const uint32_t sequence = ip + 4 <= length ? load3(in + ip) : read3(in + ip);
        Entry& slot = table[hashOf(sequence, hashLog)];
        const size_t ref = slot;
        slot = Entry(ip);
        const size_t distance = ip - ref;
        // ref + 4 <= ip + 3 <= length: the candidate's load stays inside the input.
        if (distance == 0 || distance > maxDistance || load3(in + ref) != sequence) {
            if (anchor == 0 && ip >= giveUpAt) break;  // no match so far: the rest as literals
            ip += 1 + ((ip - anchor) >> skipShift);
            continue;
        }
        size_t matchLength = kMinMatch + commonLength(in + ref + kMinMatch, in + ip + kMinMatch, end);
        // Readers of the format want bytes after a far match's distance: a block never ends with
        // one, so such a match stops a byte short and the block ends with a literal.
        const bool far = level == 2 && distance > kLevel2FarCode;
        if (far && ip + matchLength == length) --matchLength;
        if (far && matchLength < kLevel2FarMinMatch) {
            ++ip;
            continue;
        }
        // Skipped positions may hide the match's true start.
        for (size_t back = ip - distance; ip > anchor && back > 0 && in[ip - 1] == in[back - 1]; --back) {
            --ip;
            ++matchLength;
        }
        op = emitLiterals(op, in + anchor, ip - anchor);
        op = emitMatch(level, op, matchLength, uint32_t(distance));
        ip += matchLength;
        anchor = ip;
        // Let what follows refer to the end of this match.
        if (ip + kMinMatch <= length) {
            table[hashOf(load3(in + ip - 1), hashLog)] = Entry(ip - 1);
            table[hashOf(load3(in + ip - 2), hashLog)] = Entry(ip - 2);
        }
    }
    op = emitLiterals(op, in + anchor, length - anchor);
    if (level == 2) out[0] |= kLevel2Marker;
    return int(op - out);
}

// Copies a match whose source may overlap its destination (distance < length repeats bytes).
inline void copyMatch(uint8_t* op, size_t distance, size_t length) {
    const uint8_t* ref = op - distance;
    if (distance >= length) {
        std::memcpy(op, ref, length);
    } else if (distance == 1) {
        std::memset(op, *ref, length);
    } else {
        // The output repeats with period `distance`: lay down one period, then keep doubling
        // what is written (always a whole number of periods, never overlapping its source).
        std::memcpy(op, ref, distance);
        size_t done = distance;
        while (done < length) {
            const size_t n = done < length - done ? done : length - done;
            std::memcpy(op + done, op, n);
            done += n;
        }
    }
}

int decompressBlock(const uint8_t* ip, size_t length, uint8_t* out, size_t maxout) {
    const int level = (ip[0] >> 5) + 1;
    if (level > 2) return 0;
    const uint8_t* const end = ip + length;
    size_t op = 0;
    uint32_t ctrl = *ip++ & 31u;
    for (;;) {
        if (ctrl < 32) {
            const size_t run = ctrl + 1;
            if (size_t(end - ip) < run || maxout - op < run) return 0;
            std::memcpy(out + op, ip, run);
            ip += run;
            op += run;
        } else {
            size_t matchLength = (ctrl >> 5) + 2;
            size_t field = (ctrl & 31u) << 8;
            if (matchLength == kLongMatchBase) {
                if (level == 1) {
                    if (ip == end) return 0;
                    matchLength += *ip++;
                } else {
                    uint8_t extra;
                    do {
                        // The output bound also stops runaway 255 sequences.
                        if (ip == end || matchLength > maxout) return 0;
                        extra = *ip++;
                        matchLength += extra;
                    } while (extra == 255);
                }
            }
            if (ip == end) return 0;
            field |= *ip++;
            size_t distance = field + 1;
            if (level == 2 && field == kLevel2FarCode) {
                if (end - ip < 2) return 0;
                distance = kLevel2FarBase + (size_t(ip[0]) << 8 | ip[1]);
                ip += 2;
            }
            if (distance > op || maxout - op < matchLength) return 0;
            copyMatch(out + op, distance, matchLength);
            op += matchLength;
        }
        if (ip == end) break;
        ctrl = *ip++;
    }
    return int(op);
}

}  // namespace

extern "C" int fastlz_compress_level(int level, const void* input, int length, void* output) {
    if ((level != 1 && level != 2) || length <= 0 || !input || !output) return 0;
    const auto* in = static_cast<const uint8_t*>(input);
    auto* out = static_cast<uint8_t*>(output);
    if (length <= 0xFFFF + 1) return compressBlock<uint16_t>(level, in, size_t(length), out);
    return compressBlock<uint32_t>(level, in, size_t(length), out);
}

extern "C" int fastlz_compress(const void* input, int length, void* output) {
    return fastlz_compress_level(length < 65536 ? 1 : 2, input, length, output);
}

extern "C" int fastlz_decompress(const void* input, int length, void* output, int maxout) {
    if (!input || length <= 0 || maxout <= 0 || !output) return 0;
    return decompressBlock(static_cast<const uint8_t*>(input), size_t(length),
                           static_cast<uint8_t*>(output), size_t(maxout));
}
