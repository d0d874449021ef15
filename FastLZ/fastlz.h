// FastLZ block format (levels 1 and 2): byte-aligned LZ77 blocks with no header, length or
// checksum. The level is carried in the top three bits of the block's first byte.
// Stateless and thread-safe; every call works only on the buffers it is given.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
#define FASTLZ_CONSTEXPR constexpr
#else
#define FASTLZ_CONSTEXPR
#endif

// The worst-case block size for an input of `length` bytes, the room an output buffer of
// fastlz_compress_level must have: ceil(length * 1.05), at least 66. Usable in constant expressions.
static inline FASTLZ_CONSTEXPR size_t fastlz_bound(size_t length) {
    /* ceil(length * 105 / 100) == length + ceil(length / 20), without overflowing the product */
    size_t bound = length + length / 20 + (length % 20 != 0);
    return bound < 66 ? 66 : bound;
}

// Compresses `length` bytes at level 1 or 2 into `output`, which must hold
// fastlz_bound(length) bytes. Returns the block's size; 0 for an empty input,
// a negative length or a level other than 1 and 2.
int fastlz_compress_level(int level, const void* input, int length, void* output);

// Level 1 below 64 KiB of input, level 2 from there on.
int fastlz_compress(const void* input, int length, void* output);

// Decodes a block of either level into at most `maxout` bytes. Returns the decoded size, or 0
// when the block is empty, corrupt or truncated, or its content would exceed `maxout`.
// Never reads outside the input or writes outside the first `maxout` bytes of the output.
int fastlz_decompress(const void* input, int length, void* output, int maxout);

#ifdef __cplusplus
}
#endif
