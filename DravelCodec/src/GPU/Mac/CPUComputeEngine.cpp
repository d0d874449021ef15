#include "CPUComputeEngine.h"

#include "QVTileDiff.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <string>

namespace ComputeEngine {

namespace {

// Frames of at least this many pixels are differenced and copied in bands on several threads: one
// thread alone takes milliseconds over a large frame, and the compressor waits for it.
constexpr uint64_t kBandedPixels = 2'000'000;
constexpr uint32_t kBands = 4;

}  // namespace

CPUComputeEngine::CPUComputeEngine() {
    CPUComputeEngine::initComputeEngine(width(), height());
}

CPUComputeEngine::CPUComputeEngine(uint64_t width, uint64_t height, EngineLog log)
    : GPUComputeEngine(width, height, std::move(log)) {
    if (CPUComputeEngine::initComputeEngine(width, height) == 0)
        this->log("Compute engine: CPU back end (" + std::string(QVTileDiffVariant()) + "), " +
                  std::to_string(numTilesX()) + "x" + std::to_string(numTilesY()) + " tiles");
}

CPUComputeEngine::~CPUComputeEngine() = default;

int CPUComputeEngine::initComputeEngine(uint64_t width, uint64_t height) {
    current_ = {};
    copyPending_ = false;
    diffed_ = false;
    previous_.clear();
    // The base is already set up for this size by the constructor; a later call sets it up anew.
    if (this->width() != width || this->height() != height || !hostDiffResultsPtr())
        if (GPUComputeEngine::initComputeEngine(width, height) != 0) return -1;
    if (!hostDiffResultsPtr()) return -1;
    // The previous frame starts black: the first frame shows every tile that is not black.
    previous_.assign(size_t(width) * size_t(height) * 4, 0);
    bandPool_.reset();
    if (width * height >= kBandedPixels) bandPool_ = std::make_unique<ThreadPool>(kBands - 1, "QVDiffBand");
    return 0;
}

int CPUComputeEngine::setCurrentFrame(const FrameView& frame) {
    if (!frameFits(frame) || previous_.empty()) {
        current_ = {};
        return -1;
    }
    current_ = frame;
    diffed_ = false;
    return 0;
}

int CPUComputeEngine::setDiffKernelArguments(const FrameView& frame) {
    return setCurrentFrame(frame);
}

int CPUComputeEngine::setDiffKernelArguments() {
    return current_.baseAddress ? 0 : -1;
}

int CPUComputeEngine::runDiffKernel() {
    if (!current_.baseAddress) {
        logFailure("difference without a frame", -1);
        return -1;
    }
    const size_t resultBytes = size_t(numTiles()) * 4;
    if (diffed_) {
        // The previous frame took this frame's changes in the first run: they are reported again
        // as they were, as the OpenCL back end's second run against an untouched previous frame
        // would.
        std::memcpy(hostDiffResultsPtr(), diffedResults_.data(), resultBytes);
        copyPending_ = findDirtyRectBounds(false);
        return 0;
    }
    // Each run counts afresh, as the OpenCL back end's cleared device results do.
    std::memset(hostDiffResultsPtr(), 0, resultBytes);
    // Bands of whole tile rows: each adds to its own rows of results, and brings its own rows of
    // the previous frame up to date, a tile row at a time while its pixels are in the caches.
    forEachBand(numTilesY(), [this](uint64_t firstRow, uint64_t endRow) {
        const size_t previousStride = size_t(width()) * 4;
        for (uint64_t row = firstRow; row < endRow; ++row) {
            const uint64_t y0 = row * kTileSize, rows = std::min(kTileSize, height() - y0);
            const uint8_t* current = current_.baseAddress + y0 * current_.bytesPerRow;
            uint8_t* previous = previous_.data() + y0 * previousStride;
            uint32_t* results = hostDiffResultsPtr() + row * numTilesX();
            QVTileDiff(QVTileDiffInput{current, current_.bytesPerRow, previous, previousStride, width(), rows}, results);
            for (uint64_t x = 0; x < numTilesX(); ++x) {
                if (results[x] == 0) continue;
                const size_t offset = x * kTileSize * 4, bytes = std::min(kTileSize, width() - x * kTileSize) * 4;
                for (uint64_t y = 0; y < rows; ++y)
                    std::memcpy(previous + y * previousStride + offset, current + y * current_.bytesPerRow + offset, bytes);
            }
        }
    });
    diffedResults_.assign(hostDiffResultsPtr(), hostDiffResultsPtr() + numTiles());
    diffed_ = true;
    copyPending_ = findDirtyRectBounds(false);
    return 0;
}

void CPUComputeEngine::forEachBand(uint64_t count, const std::function<void(uint64_t, uint64_t)>& work) {
    const uint64_t bands = bandPool_ ? std::min<uint64_t>(kBands, count) : 1;
    if (bands <= 1) {
        work(0, count);
        return;
    }
    std::future<void> others[kBands];
    for (uint64_t b = 1; b < bands; ++b)
        others[b] = bandPool_->enqueue([&work, b, bands, count] { work(count * b / bands, count * (b + 1) / bands); });
    work(0, count / bands);
    for (uint64_t b = 1; b < bands; ++b)
        if (others[b].valid()) others[b].wait();
}

void CPUComputeEngine::renderFrameToHostBuffer() {
    const DirtyRectBounds r = getDirtyRectBounds();
    const size_t rowBytes = size_t(r.x1 - r.x0) * 4;
    uint8_t* out = hostOutputImagePtr();
    forEachBand(r.y1 - r.y0, [&](uint64_t first, uint64_t end) {
        for (uint64_t y = r.y0 + first; y < r.y0 + end; ++y)
            std::memcpy(out + (y - r.y0) * rowBytes, current_.baseAddress + y * current_.bytesPerRow + r.x0 * 4, rowBytes);
    });
}

bool CPUComputeEngine::renderPreviousToHostBuffer(const DirtyRectBounds& r) {
    if (previous_.empty() || r.x0 >= r.x1 || r.y0 >= r.y1 || r.x1 > width() || r.y1 > height() ||
        (r.x1 - r.x0) * (r.y1 - r.y0) * 4 > hostOutputImageSize())
        return false;
    const size_t rowBytes = size_t(r.x1 - r.x0) * 4, previousStride = size_t(width()) * 4;
    for (uint64_t y = r.y0; y < r.y1; ++y)
        std::memcpy(hostOutputImagePtr() + (y - r.y0) * rowBytes, previous_.data() + y * previousStride + r.x0 * 4, rowBytes);
    return true;
}

int CPUComputeEngine::copyDirtyRectToHostBuffer() {
    if (copyPending_ && dirtyRectFound() && current_.baseAddress) renderFrameToHostBuffer();
    copyPending_ = false;
    return 0;
}

void CPUComputeEngine::waitForCommandQueue() {
    copyDirtyRectToHostBuffer();
}

int CPUComputeEngine::resetDeviceBuffers() {
    // The previous frame took the changes while differencing: a read-back nobody asked for is
    // skipped.
    copyPending_ = false;
    diffed_ = false;
    if (uint32_t* results = hostDiffResultsPtr()) std::memset(results, 0, size_t(numTiles()) * 4);
    current_ = {};
    return 0;
}

}  // namespace ComputeEngine
