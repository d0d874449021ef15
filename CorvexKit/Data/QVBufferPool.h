#pragma once
// Reused memory blocks for message buffers. A lane keeps thousands of buffers of a few sizes in
// flight; handing freed blocks back out spares the allocator and, above all, the kernel zeroing
// fresh pages for every burst. Blocks come in 1 KiB steps up to 66 KiB; a bounded number of
// bytes is kept, the rest goes back to the allocator. Any thread.
#include <cstddef>
#include <cstdint>

// Defined in AddressSanitizer builds, which poison every pooled byte past a buffer's length.
#if defined(__SANITIZE_ADDRESS__)
#define QV_BUFFER_POOL_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_BUFFER_POOL_POISONS 1
#endif
#endif

namespace QVBufferPool {

// Largest block size served from the pool.
inline constexpr uint64_t maxPooledLength = 66u * 1024u;
// Bytes of free blocks kept at most, over all sizes.
inline constexpr uint64_t maxRetainedBytes = 32u * 1024u * 1024u;

struct Block {
    void* bytes = nullptr;
    // Size class for release(); 0 for a block of the plain allocator.
    uint32_t sizeClass = 0;
};

// At least length bytes (contents undefined); bytes is null when allocation failed. Only the
// first length bytes may be used (AddressSanitizer builds poison the rest of the block).
Block acquire(uint64_t length);
// Returns a block from acquire() (a null one is ignored).
void release(Block block);
// Bytes currently kept for reuse.
uint64_t retainedBytes();

}  // namespace QVBufferPool
