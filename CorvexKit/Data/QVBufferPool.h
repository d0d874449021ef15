#pragma once
// Reused memory blocks for message buffers. A lane keeps thousands of buffers of a few sizes in
// flight; handing freed blocks back out spares the allocator and, above all, the kernel zeroing
// fresh pages for every burst. Blocks come in 64-byte steps up to 512 bytes (the buffer objects
// themselves), then in 1 KiB steps up to 66 KiB; a bounded number of bytes is kept, the rest
// goes back to the allocator. Any thread: each thread keeps a few free
// blocks per size of its own and trades them with the shared lists in batches, so a thread that
// makes buffers and another that frees them meet on a lock once per batch, not per buffer.
#include <cstddef>
#include <cstdint>
#include <new>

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
// Size class acquire() uses for that length; 0 for the plain allocator's.
uint32_t sizeClassFor(uint64_t length);

// Standard allocator over the pool (std::allocate_shared of objects made on one thread and
// freed on another).
template <class T>
struct Allocator {
    using value_type = T;
    Allocator() noexcept = default;
    template <class U>
    Allocator(const Allocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        static_assert(alignof(T) <= alignof(std::max_align_t), "pool blocks have the allocator's alignment");
        const Block block = acquire(n * sizeof(T));
        if (!block.bytes) throw std::bad_alloc();
        return static_cast<T*>(block.bytes);
    }
    void deallocate(T* p, std::size_t n) noexcept { release({p, sizeClassFor(n * sizeof(T))}); }
    template <class U>
    bool operator==(const Allocator<U>&) const noexcept { return true; }
};

}  // namespace QVBufferPool
