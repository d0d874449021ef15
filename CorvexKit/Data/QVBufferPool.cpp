#include "QVBufferPool.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

// Under AddressSanitizer a block is addressable only up to the length asked for: the rest of
// its size class, and a whole free block, are poisoned, so an overread is caught as it would be
// on the allocator's own blocks.
#if defined(QV_BUFFER_POOL_POISONS)
#include <sanitizer/asan_interface.h>
#define QV_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define QV_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define QV_POISON(p, n) ((void)(p), (void)(n))
#define QV_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace QVBufferPool {

namespace {

constexpr uint64_t kStep = 1024;
constexpr size_t kClasses = maxPooledLength / kStep;

struct SizeClass {
    std::mutex mutex;
    std::vector<void*> free;  // guarded by mutex
};

struct Pool {
    std::array<SizeClass, kClasses> classes;
    std::atomic<uint64_t> retained{0};
};

Pool& pool() {
    // Never destroyed: buffers may be released by threads still running at exit.
    static auto* instance = new Pool;
    return *instance;
}

uint64_t classLength(uint32_t sizeClass) {
    return uint64_t(sizeClass) * kStep;
}

}  // namespace

Block acquire(uint64_t length) {
    // Below a step the allocator's own caches do as well.
    if (length <= kStep / 2 || length > maxPooledLength) return {std::malloc(length ? length : 1), 0};
    const auto sizeClass = static_cast<uint32_t>((length + kStep - 1) / kStep);
    SizeClass& slot = pool().classes[sizeClass - 1];
    void* bytes = nullptr;
    {
        std::lock_guard<std::mutex> guard(slot.mutex);
        if (!slot.free.empty()) {
            bytes = slot.free.back();
            slot.free.pop_back();
        }
    }
    if (bytes) {
        pool().retained.fetch_sub(classLength(sizeClass), std::memory_order_relaxed);
        QV_UNPOISON(bytes, length);
        return {bytes, sizeClass};
    }
    bytes = std::malloc(classLength(sizeClass));
    if (!bytes) return {};
    QV_POISON(static_cast<uint8_t*>(bytes) + length, classLength(sizeClass) - length);
    return {bytes, sizeClass};
}

void release(Block block) {
    if (!block.bytes) return;
    if (block.sizeClass == 0 || block.sizeClass > kClasses) {
        std::free(block.bytes);
        return;
    }
    const uint64_t length = classLength(block.sizeClass);
    Pool& p = pool();
    if (p.retained.fetch_add(length, std::memory_order_relaxed) + length > maxRetainedBytes) {
        p.retained.fetch_sub(length, std::memory_order_relaxed);
        QV_UNPOISON(block.bytes, length);
        std::free(block.bytes);
        return;
    }
    QV_POISON(block.bytes, length);
    SizeClass& slot = p.classes[block.sizeClass - 1];
    std::lock_guard<std::mutex> guard(slot.mutex);
    slot.free.push_back(block.bytes);
}

uint64_t retainedBytes() {
    return pool().retained.load(std::memory_order_relaxed);
}

}  // namespace QVBufferPool
