#include "QVBufferPool.h"

#include <Platform/Base/Hot.h>

#include <algorithm>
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

// Small blocks (buffer objects, short messages) in 64-byte steps up to 512 bytes, then 1 KiB steps.
constexpr uint64_t kSmallStep = 64;
constexpr uint32_t kSmallClasses = 8;
constexpr uint64_t kStep = 1024;
constexpr size_t kClasses = kSmallClasses + maxPooledLength / kStep;
// Bytes of one size class a thread keeps for itself, and the most blocks of a class it keeps.
constexpr uint64_t kLocalBytesPerClass = 256 * 1024;
constexpr size_t kLocalMaxBlocks = 64;

struct SizeClass {
    std::mutex mutex;
    std::vector<void*> free;  // guarded by mutex
};

struct Pool {
    std::array<SizeClass, kClasses> classes;
    // Bytes of every free block, in the shared lists and in the threads' caches.
    std::atomic<uint64_t> retained{0};
};

QV_HOT Pool& pool() {
    // Never destroyed: buffers may be released by threads still running at exit.
    static auto* instance = new Pool;
    return *instance;
}

QV_HOT uint64_t classLength(uint32_t sizeClass) {
    return sizeClass <= kSmallClasses ? uint64_t(sizeClass) * kSmallStep : uint64_t(sizeClass - kSmallClasses) * kStep;
}

// Blocks of a class one thread keeps; the shared list is visited once per half of it.
QV_HOT size_t localCapacity(uint32_t sizeClass) {
    const uint64_t blocks = kLocalBytesPerClass / classLength(sizeClass);
    return static_cast<size_t>(std::clamp<uint64_t>(blocks, 2, kLocalMaxBlocks));
}

// A thread's own free blocks per class. A thread that makes buffers and one that frees them
// (a sender and a lane's consumer) each touch the shared lists once per batch, not per block.
struct LocalCache {
    std::array<std::vector<void*>, kClasses> classes;

    ~LocalCache() {
        for (uint32_t c = 1; c <= kClasses; ++c) moveToShared(c, classes[c - 1].size());
    }

    // Hands the count oldest blocks of the class to the shared list.
    void moveToShared(uint32_t sizeClass, size_t count) {
        std::vector<void*>& local = classes[sizeClass - 1];
        if (count == 0) return;
        SizeClass& slot = pool().classes[sizeClass - 1];
        std::lock_guard<std::mutex> guard(slot.mutex);
        slot.free.insert(slot.free.end(), local.begin(), local.begin() + static_cast<std::ptrdiff_t>(count));
        local.erase(local.begin(), local.begin() + static_cast<std::ptrdiff_t>(count));
    }

    // Takes up to count blocks of the class from the shared list.
    void takeFromShared(uint32_t sizeClass, size_t count) {
        std::vector<void*>& local = classes[sizeClass - 1];
        SizeClass& slot = pool().classes[sizeClass - 1];
        std::lock_guard<std::mutex> guard(slot.mutex);
        const size_t n = std::min(count, slot.free.size());
        local.insert(local.end(), slot.free.end() - static_cast<std::ptrdiff_t>(n), slot.free.end());
        slot.free.resize(slot.free.size() - n);
    }
};

// Null once the thread's cache is gone (a buffer freed during thread exit goes to the shared list).
// The library is linked, never loaded later: its thread's words sit at a fixed offset, read without
// a call into the loader.
[[gnu::tls_model("initial-exec")]] thread_local LocalCache* localCache = nullptr;
[[gnu::tls_model("initial-exec")]] thread_local bool localCacheEnded = false;

QV_HOT LocalCache* threadCache() {
    if (localCache || localCacheEnded) return localCache;
    struct Holder {
        LocalCache cache;
        Holder() { localCache = &cache; }
        ~Holder() {
            localCache = nullptr;
            localCacheEnded = true;
        }
    };
    thread_local Holder holder;
    return localCache;
}

QV_HOT void* takeBlock(uint32_t sizeClass) {
    if (LocalCache* cache = threadCache()) {
        std::vector<void*>& local = cache->classes[sizeClass - 1];
        if (local.empty()) {
            if (local.capacity() == 0) local.reserve(localCapacity(sizeClass));
            cache->takeFromShared(sizeClass, (localCapacity(sizeClass) + 1) / 2);
        }
        if (local.empty()) return nullptr;
        void* bytes = local.back();
        local.pop_back();
        return bytes;
    }
    SizeClass& slot = pool().classes[sizeClass - 1];
    std::lock_guard<std::mutex> guard(slot.mutex);
    if (slot.free.empty()) return nullptr;
    void* bytes = slot.free.back();
    slot.free.pop_back();
    return bytes;
}

QV_HOT void keepBlock(void* bytes, uint32_t sizeClass) {
    if (LocalCache* cache = threadCache()) {
        std::vector<void*>& local = cache->classes[sizeClass - 1];
        const size_t capacity = localCapacity(sizeClass);
        if (local.capacity() == 0) local.reserve(capacity);
        if (local.size() >= capacity) cache->moveToShared(sizeClass, capacity / 2);
        local.push_back(bytes);
        return;
    }
    SizeClass& slot = pool().classes[sizeClass - 1];
    std::lock_guard<std::mutex> guard(slot.mutex);
    slot.free.push_back(bytes);
}

}  // namespace

QV_HOT uint32_t sizeClassFor(uint64_t length) {
    if (length == 0 || length > maxPooledLength) return 0;
    if (length <= kSmallClasses * kSmallStep) return static_cast<uint32_t>((length + kSmallStep - 1) / kSmallStep);
    return kSmallClasses + static_cast<uint32_t>((length + kStep - 1) / kStep);
}

QV_HOT Block acquire(uint64_t length) {
    const uint32_t sizeClass = sizeClassFor(length);
    if (sizeClass == 0) return {std::malloc(length ? length : 1), 0};
    if (void* bytes = takeBlock(sizeClass)) {
        pool().retained.fetch_sub(classLength(sizeClass), std::memory_order_relaxed);
        QV_UNPOISON(bytes, length);
        return {bytes, sizeClass};
    }
    void* bytes = std::malloc(classLength(sizeClass));
    if (!bytes) return {};
    QV_POISON(static_cast<uint8_t*>(bytes) + length, classLength(sizeClass) - length);
    return {bytes, sizeClass};
}

QV_HOT void release(Block block) {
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
    keepBlock(block.bytes, block.sizeClass);
}

uint64_t retainedBytes() {
    return pool().retained.load(std::memory_order_relaxed);
}

}  // namespace QVBufferPool
