#include "CPUComputeEngine.h"

#include "QVTileDiff.h"

#include <cstring>
#include <string>

namespace ComputeEngine {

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
    const QVTileDiffInput input{current_.baseAddress, current_.bytesPerRow, previous_.data(), size_t(width()) * 4,
                                width(), height()};
    QVTileDiff(input, hostDiffResultsPtr());
    copyPending_ = findDirtyRectBounds(false);
    return 0;
}

void CPUComputeEngine::renderFrameToHostBuffer() {
    const DirtyRectBounds r = getDirtyRectBounds();
    const size_t rowBytes = size_t(r.x1 - r.x0) * 4;
    const size_t previousStride = size_t(width()) * 4;
    uint8_t* out = hostOutputImagePtr();
    for (uint64_t y = r.y0; y < r.y1; ++y) {
        const uint8_t* source = current_.baseAddress + y * current_.bytesPerRow + r.x0 * 4;
        std::memcpy(previous_.data() + y * previousStride + r.x0 * 4, source, rowBytes);
        std::memcpy(out + (y - r.y0) * rowBytes, source, rowBytes);
    }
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
