#include "GPUComputeEngine.h"

#include <DravelCodec/QVCodecAssert.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace ComputeEngine {

namespace {

size_t roundUpToPage(size_t size) {
    return (size + GPUComputeEngine::kPageSize - 1) / GPUComputeEngine::kPageSize * GPUComputeEngine::kPageSize;
}

uint64_t tilesFor(uint64_t side) {
    // ceil(side * 1/64) in single precision, as the grid has always been computed; exact for
    // every accepted side.
    return uint64_t(std::ceil(float(side) * 0.015625f));
}

}  // namespace

void GPUComputeEngine::FreeDeleter::operator()(void* p) const {
    std::free(p);
}

GPUComputeEngine::HostBuffer GPUComputeEngine::allocateHostBuffer(size_t size) {
    const size_t bytes = roundUpToPage(size);
    if (bytes == 0) return {};
    HostBuffer buffer(static_cast<uint8_t*>(std::aligned_alloc(kPageSize, bytes)));
    if (buffer) std::memset(buffer.get(), 0, bytes);
    return buffer;
}

GPUComputeEngine::GPUComputeEngine() {
    GPUComputeEngine::initComputeEngine(1024, 768);
}

GPUComputeEngine::GPUComputeEngine(uint64_t width, uint64_t height, EngineLog log) : log_(std::move(log)) {
    if (GPUComputeEngine::initComputeEngine(width, height) != 0)
        this->log("Compute engine: refused frame size " + std::to_string(width) + "x" + std::to_string(height));
}

GPUComputeEngine::~GPUComputeEngine() = default;

int GPUComputeEngine::initComputeEngine(uint64_t width, uint64_t height) {
    hostOutputImage_.reset();
    hostDiffResults_.reset();
    hostZeroResults_.reset();
    width_ = height_ = numTilesX_ = numTilesY_ = numTiles_ = 0;
    hostOutputImageSize_ = hostDiffResultsSize_ = 0;
    bounds_ = {};
    rectFound_ = false;
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return -1;

    const uint64_t tilesX = tilesFor(width), tilesY = tilesFor(height);
    const uint64_t tiles = tilesX * tilesY;
    const size_t outputSize = roundUpToPage(tiles * kTileImageBytes);
    const size_t resultsSize = roundUpToPage(tiles * kResultBytesPerTile);
    HostBuffer output = allocateHostBuffer(outputSize);
    HostBuffer results = allocateHostBuffer(resultsSize);
    HostBuffer zeros = allocateHostBuffer(resultsSize);
    if (!output || !results || !zeros) return -1;

    width_ = width;
    height_ = height;
    numTilesX_ = tilesX;
    numTilesY_ = tilesY;
    numTiles_ = tiles;
    hostOutputImage_ = std::move(output);
    hostDiffResults_ = std::move(results);
    hostZeroResults_ = std::move(zeros);
    hostOutputImageSize_ = outputSize;
    hostDiffResultsSize_ = resultsSize;
    return 0;
}

int GPUComputeEngine::setDiffKernelArguments() {
    return 0;
}

int GPUComputeEngine::runDiffKernel() {
    return 0;
}

int GPUComputeEngine::copyDirtyRectToHostBuffer() {
    return 0;
}

int GPUComputeEngine::resetDeviceBuffers() {
    return 0;
}

void GPUComputeEngine::waitForCommandQueue() {}

int GPUComputeEngine::setCurrentFrame(const FrameView&) {
    return -1;
}

bool GPUComputeEngine::frameFits(const FrameView& frame) const {
    return frame.baseAddress && width_ != 0 && frame.width == width_ && frame.height == height_ &&
           frame.bytesPerRow >= width_ * 4;
}

bool GPUComputeEngine::findDirtyRectBounds(bool all) {
    bounds_ = {0, 0, std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max(), 0, 0};
    rectFound_ = false;
    const uint32_t* results = hostDiffResultsPtr();
    if (!results) return false;

    uint64_t minColumn = std::numeric_limits<uint64_t>::max(), minRow = minColumn, maxColumn = 0, maxRow = 0;
    for (uint64_t row = 0, i = 0; row < numTilesY_; ++row) {
        for (uint64_t column = 0; column < numTilesX_; ++column, ++i) {
            if (results[i] == 0 && !all) continue;
            rectFound_ = true;
            minColumn = std::min(minColumn, column);
            maxColumn = std::max(maxColumn, column);
            minRow = std::min(minRow, row);
            maxRow = std::max(maxRow, row);
        }
    }
    if (!rectFound_) return false;
    bounds_.tileX0 = minColumn;
    bounds_.tileY0 = minRow;
    bounds_.x0 = minColumn * kTileSize;
    bounds_.y0 = minRow * kTileSize;
    bounds_.x1 = std::min(maxColumn * kTileSize + kTileSize, width_);
    bounds_.y1 = std::min(maxRow * kTileSize + kTileSize, height_);
    return true;
}

void GPUComputeEngine::log(std::string_view line) const {
    if (log_) log_(line);
}

void GPUComputeEngine::logFailure(std::string_view what, long code) {
    if (code != lastFailureCode_) {
        lastFailureCode_ = code;
        failureRun_ = 0;
    }
    if (failureRun_++ % 1024 != 0) return;
    std::string line = "Compute engine: ";
    line.append(what);
    line += " failed (" + std::to_string(code) + ")";
    if (failureRun_ > 1) line += ", " + std::to_string(failureRun_ - 1) + " more since";
    log(line);
}

void* aligned_malloc(size_t align, size_t size) {
    QVCodecAssert((align & (align - 1)) == 0);
    // The distance to the malloc'd start (at most align + 1) must fit the 16-bit record.
    if (align == 0 || size == 0 || (align & (align - 1)) != 0 || align > 32768) return nullptr;
    if (size > std::numeric_limits<size_t>::max() - align - 1) return nullptr;
    auto* start = static_cast<uint8_t*>(std::malloc(size + align + 1));
    if (!start) return nullptr;
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(start) + align + 1) & ~uintptr_t(align - 1);
    auto* block = reinterpret_cast<uint8_t*>(aligned);
    const uint16_t distance = uint16_t(block - start);
    std::memcpy(block - sizeof distance, &distance, sizeof distance);
    return block;
}

void aligned_free(void* ptr) {
    QVCodecAssert(ptr);
    if (!ptr) return;
    auto* block = static_cast<uint8_t*>(ptr);
    uint16_t distance = 0;
    std::memcpy(&distance, block - sizeof distance, sizeof distance);
    std::free(block - distance);
}

}  // namespace ComputeEngine
