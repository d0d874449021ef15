#include "QVFrameDiffer.h"

#include <DravelCodec/QVImageHelpers.h>

#include "CPUComputeEngine.h"
#include "OpenCLComputeEngine.h"
#include "QVCLDevice.h"
#include "QVComputeProbes.h"

#include <algorithm>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// The value a tile gets when it counts as changed without being compared: all of its pixels.
constexpr uint32_t kWholeTileChange = QVTileSide * QVTileSide;

std::unique_ptr<ComputeEngine::GPUComputeEngine> makeOpenCLEngine(int& mode, uint64_t width, uint64_t height,
                                                                  const std::filesystem::path& kernelDirectory,
                                                                  const ComputeEngine::EngineLog& log) {
    cl_device_id gpu = nullptr;
    const bool haveGPU = QVDetermineOnlineGPU(&gpu) == 0 && gpu != nullptr;
    std::unique_ptr<ComputeEngine::OpenCLComputeEngine> engine;
    if (haveGPU && mode == QVCodecComputeModeGPUCL) {
        engine = std::make_unique<ComputeEngine::OpenCLComputeEngine>(gpu, width, height, kernelDirectory.string(), log,
                                                                       true);
    } else if (canUseCPUCL()) {
        mode = QVCodecComputeModeCPUCL;
        engine = std::make_unique<ComputeEngine::OpenCLComputeEngine>(gpu, width, height, kernelDirectory.string(), log,
                                                                       false);
    }
    if (!engine || !engine->isReady()) return nullptr;
    return engine;
}

}  // namespace

std::unique_ptr<QVFrameDiffer> QVFrameDiffer::create(int computeMode, uint64_t width, uint64_t height,
                                                     const std::filesystem::path& kernelDirectory,
                                                     ComputeEngine::EngineLog log) {
    if (width == 0 || height == 0 || width > ComputeEngine::GPUComputeEngine::kMaxSide ||
        height > ComputeEngine::GPUComputeEngine::kMaxSide)
        return nullptr;
    // The CPU back end needs no probe; the OpenCL modes ask the devices.
    int mode = computeMode;
    if (computeMode == QVCodecComputeModeAuto || computeMode == QVCodecComputeModeMetal) {
        mode = QVAutoComputeMode(computeMode, QVComputeFacts{canUseMetal(), false, false});
    }
    if (mode != QVCodecComputeModeMetal) mode = QVChooseComputeMode(computeMode, computeMode, QVProbeComputeFacts());
    std::unique_ptr<ComputeEngine::GPUComputeEngine> engine;
    if (mode == QVCodecComputeModeGPUCL || mode == QVCodecComputeModeCPUCL)
        engine = makeOpenCLEngine(mode, width, height, kernelDirectory, log);
    if (!engine) {
        // The CPU back end runs wherever the process runs.
        if (mode != QVCodecComputeModeMetal && log) log("No OpenCL back end could be set up; using the CPU back end.");
        mode = QVCodecComputeModeMetal;
        engine = std::make_unique<ComputeEngine::CPUComputeEngine>(width, height, log);
    }
    if (!engine->hostDiffResultsPtr()) return nullptr;
    QVComputeModeSetInUse(mode);
    return std::unique_ptr<QVFrameDiffer>(new QVFrameDiffer(std::move(engine), mode));
}

QVFrameDiffer::QVFrameDiffer(std::unique_ptr<ComputeEngine::GPUComputeEngine> engine, int computeMode)
    : engine_(std::move(engine)),
      computeMode_(computeMode),
      width_(engine_->width()),
      height_(engine_->height()),
      numTilesX_(uint32_t(engine_->numTilesX())),
      numTilesY_(uint32_t(engine_->numTilesY())) {}

QVFrameDiffer::~QVFrameDiffer() = default;

bool QVFrameDiffer::difference(const Platform::Display::PixelBuffer& buffer, Outcome* outcome) {
    *outcome = Outcome{};
    if (buffer.width() != width_ || buffer.height() != height_) return false;
    // The back end's read-back image and results change only under this lock (debug outputs).
    std::lock_guard lock(debugMutex_);
    const ComputeEngine::FrameView view{buffer.baseAddress(), buffer.width(), buffer.height(), buffer.bytesPerRow()};
    if (engine_->setCurrentFrame(view) != 0) return false;
    current_ = &buffer;
    const auto diffStart = Clock::now();
    engine_->setDiffKernelArguments();
    engine_->runDiffKernel();
    outcome->diffTime = Clock::now() - diffStart;

    const auto copyStart = Clock::now();
    // A back end that keeps its previous frame on the host has nothing to read back: the paste
    // reads the changed tiles from the captured frame.
    const bool readBack = !engine_->keepsPreviousFrameOnHost();
    if (first_) {
        // The first frame is sent whole, straight from the captured pixels.
        first_ = false;
        wholePending_ = true;
        if (readBack) engine_->waitForCommandQueue();
        outcome->changed = true;
        outcome->whole = true;
        outcome->bounds = {0, 0, 0, 0, width_, height_};
    } else if (engine_->dirtyRectFound()) {
        if (readBack) engine_->waitForCommandQueue();
        outcome->changed = true;
        outcome->bounds = engine_->getDirtyRectBounds();
    }
    outcome->copyTime = Clock::now() - copyStart;
    if (outcome->changed) {
        const uint32_t* now = results();
        lastChangedResults_.assign(now, now + size_t(numTilesX_) * numTilesY_);
        const auto& b = outcome->bounds;
        if (outcome->whole || size_t(b.x1 - b.x0) * size_t(b.y1 - b.y0) * 4 > engine_->hostOutputImageSize())
            readBackBounds_.reset();
        else
            readBackBounds_ = b;
    }
    return true;
}

bool QVFrameDiffer::supersede(const Platform::Display::PixelBuffer& newer, Outcome* outcome) {
    if (!current_ || !outcome->changed) {
        finishFrame();
        return difference(newer, outcome);
    }
    const Outcome earlier = *outcome;
    const size_t tiles = size_t(numTilesX_) * numTilesY_;
    const uint32_t* before = results();
    const std::vector<uint32_t> carried(before, before + tiles);
    finishFrame();
    if (!difference(newer, outcome)) {
        resendWhole();
        return false;
    }
    if (earlier.whole) {
        // Still the first frame: everything goes, from the newer pixels.
        first_ = false;
        wholePending_ = true;
        outcome->changed = true;
        outcome->whole = true;
        outcome->bounds = earlier.bounds;
        std::lock_guard lock(debugMutex_);
        readBackBounds_.reset();
        return true;
    }
    uint32_t* now = results();
    for (size_t i = 0; i < tiles; ++i) now[i] = std::max(now[i], carried[i]);
    if (outcome->changed) {
        auto& b = outcome->bounds;
        const auto& e = earlier.bounds;
        b = {std::min(b.tileX0, e.tileX0), std::min(b.tileY0, e.tileY0), std::min(b.x0, e.x0),
             std::min(b.y0, e.y0), std::max(b.x1, e.x1), std::max(b.y1, e.y1)};
    } else {
        outcome->changed = true;
        outcome->bounds = earlier.bounds;
    }
    outcome->merged = true;
    std::lock_guard lock(debugMutex_);
    lastChangedResults_.assign(now, now + tiles);
    readBackBounds_.reset();
    return true;
}

std::vector<uint32_t> QVFrameDiffer::lastChangedResults() const {
    std::lock_guard lock(debugMutex_);
    return lastChangedResults_;
}

std::optional<std::vector<uint8_t>> QVFrameDiffer::readBackPng() const {
    std::lock_guard lock(debugMutex_);
    const uint8_t* pixels = engine_->hostOutputImagePtr();
    if (!readBackBounds_ || !pixels) return std::nullopt;
    const auto& b = *readBackBounds_;
    // Read back only now; the previous frame holds the rectangle until the next change.
    if (engine_->keepsPreviousFrameOnHost() && !engine_->renderPreviousToHostBuffer(b)) return std::nullopt;
    const auto width = int32_t(b.x1 - b.x0), height = int32_t(b.y1 - b.y0);
    return QVPngDataForBuffer(pixels, width, height, width * 4);
}

std::string QVDiffResultsText(const uint32_t* results, uint64_t columns, uint64_t rows, const char* rowEnd) {
    std::string text;
    if (!results) return text;
    char field[16];
    for (uint64_t y = 0; y < rows; ++y) {
        for (uint64_t x = 0; x < columns; ++x) {
            std::snprintf(field, sizeof field, "%6u", unsigned(results[y * columns + x]));
            text += field;
        }
        text += rowEnd;
    }
    return text;
}

uint32_t* QVFrameDiffer::results() {
    if (wholePending_) {
        allDirty_.assign(size_t(numTilesX_) * numTilesY_, kWholeTileChange);
        return allDirty_.data();
    }
    return engine_->hostDiffResultsPtr();
}

bool QVFrameDiffer::paste(Codec::Frame& frame, const Outcome& outcome, uint32_t generation, Codec::Coord cursorTile,
                          Codec::Compressor* compressor) {
    if (!outcome.changed || !current_) return false;
    const QVDimension_t frameSize = frame.size();
    if (!frame.isValid() || frameSize.width != width_ || frameSize.height != height_) return false;
    const auto& b = outcome.bounds;
    // The rectangle starts on a tile corner and ends inside the frame.
    if (b.x0 != b.tileX0 * QVTileSide || b.y0 != b.tileY0 * QVTileSide || b.x1 > width_ || b.y1 > height_ ||
        b.x0 >= b.x1 || b.y0 >= b.y1)
        return false;
    const Codec::Coord corner{uint32_t(b.tileX0), uint32_t(b.tileY0)};
    const QVDimension_t size = QVDimensionMake(b.x1 - b.x0, b.y1 - b.y0);
    // The changed tiles, read from the captured frame where it lies when the back end read
    // nothing back (and for a whole frame), else from the read-back rectangle.
    Codec::FrameUpdate update{engine_->hostOutputImagePtr(), corner, size, 0};
    if (outcome.whole || outcome.merged || engine_->keepsPreviousFrameOnHost())
        update = Codec::FrameUpdate{current_->row(b.y0) + b.x0 * 4, corner, size, current_->bytesPerRow()};
    const uint32_t* changes = results();
    if (compressor) {
        compressor->submitChangedTiles(frame, update, changes, generation, cursorTile);
    } else {
        frame.pasteChangedTiles(update, changes, 0, UINT32_MAX, false);
        frame.submitFrameUpdate(nullptr, corner, size, generation, cursorTile);
    }
    return true;
}

void QVFrameDiffer::finishFrame() {
    if (!current_) return;
    std::lock_guard lock(debugMutex_);
    engine_->resetDeviceBuffers();
    current_ = nullptr;
    wholePending_ = false;
}
