#include "QVDecoder.h"

#include <DravelCodec/QVBlockUtils.h>
#include <DravelCodec/QVCodecAssert.h>
#include <DravelCodec/QVTileCoder.h>
#include <DravelCodec/ThreadPool.h>

#include <algorithm>
#include <cstdlib>
#include <future>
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

}  // namespace

struct QVDecoder {
    QVFrameNumTiles grid{0, 0};        // an empty grid when wider or taller than 256 tiles
    std::vector<uint32_t> generations;  // per place (row * tilesX + column): the newest tile's
    std::unique_ptr<uint8_t[]> destination;  // destFormat.height * destFormat.bytesPerRow bytes
    uint64_t destinationBytes = 0;
    QVDimension_t sourceSize{0, 0};
    QVDravelFrameFormat destFormat{};
    uint32_t threadCount = 1;
    std::mutex callbackMutex;  // guards the callback, so it may be changed from inside it
    QVDecoderFrameDecodedCallback callback = nullptr;
    void* callbackContext = nullptr;
    std::unique_ptr<ThreadPool> pool;
    std::mutex lock;
    // Made once and reused from push to push: one tile record per worker list, which stays in
    // that worker's cache, rather than one per place, which would spread a frame's decoding over
    // megabytes.
    std::vector<std::vector<uint32_t>> workerLists;
    std::vector<QVTileI> scratch;
    std::vector<uint32_t> inlineList;
    std::vector<std::future<void>> tasks;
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
    decoder->destination.reset(new (std::nothrow) uint8_t[std::max<uint64_t>(decoder->destinationBytes, 1)]());
    if (!decoder->destination) return nullptr;
    const QVFrameNumTiles grid = QVCalculateFrameNumTiles(float(srcFormat.width), float(srcFormat.height));
    if (grid.tilesX <= QVMaxTilesPerSide && grid.tilesY <= QVMaxTilesPerSide) decoder->grid = grid;
    decoder->generations.assign(size_t{decoder->grid.tilesX} * decoder->grid.tilesY, 0);
    decoder->threadCount = threadCount ? std::min(threadCount, kMaxThreads)
                                       : std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
    decoder->workerLists.resize(decoder->threadCount);
    for (auto& list : decoder->workerLists) list.reserve(size_t{decoder->grid.tilesX} * decoder->grid.tilesY);
    decoder->scratch.resize(decoder->threadCount);
    decoder->tasks.reserve(decoder->threadCount);
    decoder->pool = std::make_unique<ThreadPool>(decoder->threadCount, "QVTileDecoder");
    return decoder.release();
}

void QVDecoderPushTiles(QVDecoder* decoder, const uint8_t* const* tiles, const uint32_t* lengths, uint32_t count) {
    if (!decoder || (count > 0 && (!tiles || !lengths))) return;
    std::lock_guard<std::mutex> lock(decoder->lock);
    QVDecoder& d = *decoder;
    const QVFrameNumTiles grid = d.grid;
    for (auto& list : d.workerLists) list.clear();
    bool complete = false;
    for (uint32_t i = 0; i < count; ++i) {
        QVTileBase header;
        if (!tiles[i] || !QVDecodeTileHeaderChecked(tiles[i], lengths[i], &header)) continue;
        if (header.lastTile) complete = true;
        if (header.column >= grid.tilesX || header.row >= grid.tilesY) continue;
        if (d.generations[size_t{header.row} * grid.tilesX + header.column] > header.generation) continue;
        // One place always goes to one worker, so versions of a tile decode in batch order.
        d.workerLists[(size_t{header.row} * grid.tilesX + header.column) % d.threadCount].push_back(i);
    }
    // Each worker pastes the tiles it decoded: tiles of different places cover separate parts of
    // the destination, and the versions of one place are decoded and pasted by one worker in batch
    // order, so the picture is the one pasting in acceptance order gives. The pushing thread takes
    // one list itself, and a small batch whole: waking a worker costs more than a few tiles.
    const auto decodeList = [&d, tiles, lengths](const std::vector<uint32_t>& list, QVTileI& record) {
        for (uint32_t i : list) decodeTile(d, tiles[i], lengths[i], record);
    };
    size_t accepted = 0;
    for (const auto& list : d.workerLists) accepted += list.size();
    if (accepted <= kInlineTiles) {
        std::vector<uint32_t>& all = d.inlineList;
        all.clear();
        for (const auto& list : d.workerLists) all.insert(all.end(), list.begin(), list.end());
        std::sort(all.begin(), all.end());  // batch order
        decodeList(all, d.scratch[0]);
    } else {
        std::vector<std::future<void>>& tasks = d.tasks;
        tasks.clear();
        size_t mine = d.workerLists.size();
        for (size_t k = 0; k < d.workerLists.size(); ++k) {
            if (d.workerLists[k].empty()) continue;
            if (mine == d.workerLists.size()) {
                mine = k;
                continue;
            }
            tasks.push_back(d.pool->enqueue([&decodeList, &d, k] { decodeList(d.workerLists[k], d.scratch[k]); }));
        }
        if (mine < d.workerLists.size()) decodeList(d.workerLists[mine], d.scratch[mine]);
        for (auto& task : tasks)
            if (task.valid()) task.wait();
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
        decoder->pool.reset();
        decoder->destination.reset();
    }
    delete decoder;
}

}  // extern "C"
