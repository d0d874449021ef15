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
    // Each run counts afresh, as the OpenCL back end's cleared device results do.
    std::memset(hostDiffResultsPtr(), 0, size_t(numTiles()) * 4);
    // Bands of whole tile rows: each adds to its own rows of results.
    forEachBand(numTilesY(), [this](uint64_t firstRow, uint64_t endRow) {
        const uint64_t y0 = firstRow * kTileSize, y1 = std::min(endRow * kTileSize, height());
        const size_t previousStride = size_t(width()) * 4;
        const QVTileDiffInput input{current_.baseAddress + y0 * current_.bytesPerRow, current_.bytesPerRow,
                                    previous_.data() + y0 * previousStride, previousStride, width(), y1 - y0};
        QVTileDiff(input, hostDiffResultsPtr() + firstRow * numTilesX());
    });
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
    const size_t previousStride = size_t(width()) * 4;
    uint8_t* out = hostOutputImagePtr();
    forEachBand(r.y1 - r.y0, [&](uint64_t first, uint64_t end) {
        for (uint64_t y = r.y0 + first; y < r.y0 + end; ++y) {
            const uint8_t* source = current_.baseAddress + y * current_.bytesPerRow + r.x0 * 4;
            std::memcpy(previous_.data() + y * previousStride + r.x0 * 4, source, rowBytes);
            std::memcpy(out + (y - r.y0) * rowBytes, source, rowBytes);
        }
    });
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
    // A rectangle found but never read back must still reach the previous frame, or its change
    // would be reported again on the next frame.
    copyDirtyRectToHostBuffer();
    if (uint32_t* results = hostDiffResultsPtr()) std::memset(results, 0, size_t(numTiles()) * 4);
    current_ = {};
    return 0;
}

}  // namespace ComputeEngine
