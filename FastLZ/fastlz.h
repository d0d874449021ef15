// FastLZ block format (levels 1 and 2): byte-aligned LZ77 blocks with no header, length or
// checksum. The level is carried in the top three bits of the block's first byte.
// Stateless and thread-safe; every call works only on the buffers it is given.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Bytes an output buffer must hold for an input of `length` bytes: ceil(length * 1.05), at least 66.
static inline int fastlz_max_compressed_size(int length) {
    long long bound = ((long long)length * 105 + 99) / 100;
    return bound < 66 ? 66 : (int)bound;
}

// Compresses `length` bytes at level 1 or 2 into `output`, which must hold
// fastlz_max_compressed_size(length) bytes. Returns the block's size; 0 for an empty input,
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
