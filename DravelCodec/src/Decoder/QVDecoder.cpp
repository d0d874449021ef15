#include "QVDecoder.h"

#include <DravelCodec/QVBlockUtils.h>
#include <DravelCodec/QVCodecAssert.h>
#include <DravelCodec/QVTileCoder.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

// More workers than tiles in a grid would only idle.
constexpr uint32_t kMaxThreads = 256;
// Batches of at most this many tiles are decoded on the pushing thread alone.
constexpr size_t kInlineTiles = 4;
// Places taken off the shared cursor at a time: neighbouring tiles, few atomic operations.
constexpr uint32_t kPlacesPerRun = 4;
constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
// Rows of tiles start on cache-line boundaries, so two workers never write one line.
constexpr std::align_val_t kPictureAlignment{64};

struct PictureDelete {
    void operator()(uint8_t* p) const { ::operator delete[](p, kPictureAlignment); }
};

// A worker's tile record (for tiles across the picture's edge), on cache lines of its own.
struct alignas(64) WorkerRecord {
    QVTileI record;
};

// An accepted tile: its index in the batch and the next accepted version of its place.
struct Entry {
    uint32_t tile;
    uint32_t next;
};

}  // namespace

struct QVDecoder {
    QVFrameNumTiles grid{0, 0};        // an empty grid when wider or taller than 256 tiles
    std::vector<uint32_t> generations;  // per place (row * tilesX + column): the newest tile's
    std::unique_ptr<uint8_t[], PictureDelete> destination;  // destFormat.height * destFormat.bytesPerRow bytes
    uint64_t destinationBytes = 0;
    QVDimension_t sourceSize{0, 0};
    QVDravelFrameFormat destFormat{};
    uint32_t threadCount = 1;
    std::mutex callbackMutex;  // guards the callback, so it may be changed from inside it
    QVDecoderFrameDecodedCallback callback = nullptr;
    void* callbackContext = nullptr;
    std::mutex lock;

    // The batch being decoded, made once and reused from push to push. The accepted versions of
    // one place form a chain in batch order; starts holds each chain's first entry in batch order.
    const uint8_t* const* tiles = nullptr;
    const uint32_t* lengths = nullptr;
    std::vector<Entry> entries;
    std::vector<uint32_t> starts;
    std::vector<uint32_t> placeStamp;  // per place: the push that last accepted a tile there
    std::vector<uint32_t> placeTail;   // per place: that push's last entry there
    uint32_t stamp = 0;

    // Hand-off: the pushing thread publishes the batch as the run count (high half) and the next
    // run (low half) in one word, bumps epoch once to wake every worker, and decodes runs itself;
    // whoever takes a run decodes every version of its places, so a frame never waits for a fixed
    // share and versions of a place are decoded in batch order. The push ends when finished
    // reaches the run count.
    alignas(64) std::atomic<uint64_t> cursor{0};
    alignas(64) std::atomic<uint32_t> finished{0};
    alignas(64) std::atomic<uint32_t> epoch{0};
    std::atomic<bool> stopping{false};
    std::vector<std::unique_ptr<WorkerRecord>> records;  // [0] the pushing thread's
    std::vector<std::thread> workers;
};

namespace {

// The destination's size clipped to the source: the part of the picture tiles may write.
struct Clip {
    uint64_t width, height;
};

Clip clipOf(const QVDecoder& d) {
    const uint64_t destWidth = std::min(d.destFormat.width, d.destFormat.bytesPerRow / 4);
    return {std::min(d.sourceSize.width, destWidth), std::min(d.sourceSize.height, d.destFormat.height)};
}

// Decodes one tile. A tile wholly inside the clip is decoded straight into the destination;
// one across its edge into record, of which the part inside is pasted. The place takes the
// header's generation even when the body is refused.
void decodeTile(QVDecoder& d, const uint8_t* data, uint32_t length, QVTileI& record) {
    QVTileBase header;
    if (!QVDecodeTileHeaderChecked(data, length, &header)) return;
    const Clip clip = clipOf(d);
    const uint64_t x0 = uint64_t{header.column} * QVTileSide, y0 = uint64_t{header.row} * QVTileSide;
    QVTileDecodeResult result;
    const bool inside = x0 + QVTileSide <= clip.width && y0 + QVTileSide <= clip.height;
    if (inside)
        result = QVDecodeTileIToPicture(data, length, d.destination.get() + y0 * d.destFormat.bytesPerRow + x0 * 4,
                                        d.destFormat.bytesPerRow, &header);
    else
        result = QVDecodeTileI(data, length, &record);
    d.generations[size_t{header.row} * d.grid.tilesX + header.column] = header.generation;
    if (inside || result != QVTileDecodeResult::Decoded || x0 >= clip.width || y0 >= clip.height) return;
    const uint64_t columns = std::min<uint64_t>(QVTileSide, clip.width - x0);
    const uint64_t rows = std::min<uint64_t>(QVTileSide, clip.height - y0);
    QVPaste(uint32_t(x0), int32_t(y0), uint32_t(columns), int64_t(rows), QVTileSide * 4, d.destFormat.bytesPerRow,
            record.buffer.data, d.destination.get());
}

// Takes runs of places off the cursor until none is left, decoding every version of each place
// in batch order. The batch is read only while holding a run, so a worker that wakes late, after
// its batch ended, touches nothing.
void decodeRuns(QVDecoder& d, QVTileI& record) {
    for (;;) {
        const uint64_t word = d.cursor.fetch_add(1, std::memory_order_acquire);
        const uint32_t run = uint32_t(word), runs = uint32_t(word >> 32);
        if (run >= runs) return;
        const size_t first = size_t{run} * kPlacesPerRun;
        const size_t last = std::min(first + kPlacesPerRun, d.starts.size());
        for (size_t s = first; s < last; ++s)
            for (uint32_t e = d.starts[s]; e != kNone; e = d.entries[e].next)
                decodeTile(d, d.tiles[d.entries[e].tile], d.lengths[d.entries[e].tile], record);
        if (d.finished.fetch_add(1, std::memory_order_acq_rel) + 1 == runs) d.finished.notify_one();
    }
}

void workerLoop(QVDecoder& d, QVTileI& record) {
    uint32_t seen = 0;
    for (;;) {
        d.epoch.wait(seen, std::memory_order_acquire);
        seen = d.epoch.load(std::memory_order_acquire);
        if (d.stopping.load(std::memory_order_acquire)) return;
        decodeRuns(d, record);
    }
}

void stopWorkers(QVDecoder& d) {
    d.stopping.store(true, std::memory_order_release);
    d.epoch.fetch_add(1, std::memory_order_release);
    d.epoch.notify_all();
    for (auto& worker : d.workers) worker.join();
    d.workers.clear();
}

}  // namespace

extern "C" {

QVDecoder* QVDecoderCreate(QVDravelFrameFormat srcFormat, QVDravelFrameFormat destFormat) {
    return QVDecoderCreateWithThreadCount(srcFormat, destFormat, 0);
}

QVDecoder* QVDecoderCreateWithThreadCount(QVDravelFrameFormat srcFormat, QVDravelFrameFormat destFormat,
                                          uint32_t threadCount) {
    QVCodecAssert(srcFormat.width == destFormat.width);
    QVCodecAssert(srcFormat.height == destFormat.height);
    if (destFormat.bytesPerRow != 0 && destFormat.height > std::numeric_limits<uint64_t>::max() / destFormat.bytesPerRow)
        return nullptr;
    auto decoder = std::make_unique<QVDecoder>();
    decoder->sourceSize = QVDimensionMake(srcFormat.width, srcFormat.height);
    decoder->destFormat = destFormat;
    decoder->destinationBytes = destFormat.height * destFormat.bytesPerRow;
    // Every buffer is allocated and written here, so the first frame pays no page faults.
    void* picture = ::operator new[](std::max<uint64_t>(decoder->destinationBytes, 1), kPictureAlignment, std::nothrow);
    if (!picture) return nullptr;
    std::memset(picture, 0, std::max<uint64_t>(decoder->destinationBytes, 1));
    decoder->destination.reset(static_cast<uint8_t*>(picture));
    const QVFrameNumTiles grid = QVCalculateFrameNumTiles(float(srcFormat.width), float(srcFormat.height));
    if (grid.tilesX <= QVMaxTilesPerSide && grid.tilesY <= QVMaxTilesPerSide) decoder->grid = grid;
    const size_t places = size_t{decoder->grid.tilesX} * decoder->grid.tilesY;
    decoder->generations.assign(places, 0);
    decoder->placeStamp.assign(places, 0);
    decoder->placeTail.assign(places, 0);
    decoder->starts.reserve(places);
    decoder->entries.reserve(places);
    decoder->threadCount = threadCount ? std::min(threadCount, kMaxThreads)
                                       : std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
    for (uint32_t k = 0; k < decoder->threadCount; ++k) {
        auto record = std::make_unique<WorkerRecord>();
        std::memset(&record->record, 0, sizeof record->record);
        decoder->records.push_back(std::move(record));
    }
    // The pushing thread is one of the decoding threads.
    QVDecoder& d = *decoder;
    for (uint32_t k = 1; k < d.threadCount; ++k) {
        d.workers.emplace_back([&d, k] { workerLoop(d, d.records[k]->record); });
        pthread_setname_np(d.workers.back().native_handle(), "QVTileDecoder");
    }
    return decoder.release();
}

void QVDecoderPushTiles(QVDecoder* decoder, const uint8_t* const* tiles, const uint32_t* lengths, uint32_t count) {
    if (!decoder || (count > 0 && (!tiles || !lengths))) return;
    std::lock_guard<std::mutex> lock(decoder->lock);
    QVDecoder& d = *decoder;
    const QVFrameNumTiles grid = d.grid;
    d.entries.clear();
    d.starts.clear();
    if (++d.stamp == 0) {  // wrapped: no place may look accepted in this push
        std::fill(d.placeStamp.begin(), d.placeStamp.end(), 0);
        d.stamp = 1;
    }
    bool complete = false;
    for (uint32_t i = 0; i < count; ++i) {
        QVTileBase header;
        if (!tiles[i] || !QVDecodeTileHeaderChecked(tiles[i], lengths[i], &header)) continue;
        if (header.lastTile) complete = true;
        if (header.column >= grid.tilesX || header.row >= grid.tilesY) continue;
        const size_t place = size_t{header.row} * grid.tilesX + header.column;
        if (d.generations[place] > header.generation) continue;
        const uint32_t e = uint32_t(d.entries.size());
        d.entries.push_back({i, kNone});
        if (d.placeStamp[place] == d.stamp) {
            d.entries[d.placeTail[place]].next = e;
        } else {
            d.placeStamp[place] = d.stamp;
            d.starts.push_back(e);
        }
        d.placeTail[place] = e;
    }
    // Runs of places cover separate parts of the destination, and the versions of one place are
    // decoded and pasted by one thread in batch order, so the picture is the one pasting in
    // acceptance order gives. A small batch is decoded here alone: waking a worker costs more
    // than a few tiles.
    if (!d.starts.empty()) {
        d.tiles = tiles;
        d.lengths = lengths;
        const uint32_t runs = uint32_t((d.starts.size() + kPlacesPerRun - 1) / kPlacesPerRun);
        d.finished.store(0, std::memory_order_relaxed);
        d.cursor.store(uint64_t{runs} << 32, std::memory_order_release);
        if (runs > 1 && !d.workers.empty() && d.entries.size() > kInlineTiles) {
            d.epoch.fetch_add(1, std::memory_order_release);
            d.epoch.notify_all();
        }
        decodeRuns(d, d.records[0]->record);
        for (uint32_t done = d.finished.load(std::memory_order_acquire); done != runs;
             done = d.finished.load(std::memory_order_acquire))
            d.finished.wait(done, std::memory_order_acquire);
        d.tiles = nullptr;
        d.lengths = nullptr;
    }
    if (!complete) return;
    QVDecoderFrameDecodedCallback callback;
    void* context;
    {
        std::lock_guard<std::mutex> callbackLock(d.callbackMutex);
        callback = d.callback;
        context = d.callbackContext;
    }
    if (callback) callback(d.destination.get(), d.destinationBytes, context);
}

void QVDecoderSetFrameDecodedCallback(QVDecoder* decoder, QVDecoderFrameDecodedCallback callback, void* context) {
    if (!decoder) return;
    std::lock_guard<std::mutex> lock(decoder->callbackMutex);
    decoder->callback = callback;
    decoder->callbackContext = context;
}

void QVDecoderRemoveFrameDecodedCallback(QVDecoder* decoder) {
    QVDecoderSetFrameDecodedCallback(decoder, nullptr, nullptr);
}

void QVDecoderFree(QVDecoder* decoder) {
    if (!decoder) return;
    {
        std::lock_guard<std::mutex> lock(decoder->lock);
        stopWorkers(*decoder);
        decoder->destination.reset();
    }
    delete decoder;
}

}  // extern "C"
