#pragma once
// CPU back end of the frame-ring engine, chosen wherever the Metal back end would be: compares
// every pixel of the current frame with a host copy of the previous one (vectorised, see
// QVTileDiff.h), a row of tiles at a time, and copies each changed tile of the row into the
// previous frame while its pixels are still in the caches. The host output image (the changed
// rectangle, packed) is made only when asked for.
//
// Owned by one capture engine and driven by one frame task at a time (see GPUComputeEngine for
// the per-frame order and the results, which equal the OpenCL back end's bit for bit). The frame
// given to setCurrentFrame / setDiffKernelArguments(frame) is read until resetDeviceBuffers.
// Either copyDirtyRectToHostBuffer or waitForCommandQueue completes the read-back.
#include "GPUComputeEngine.h"

#include <DravelCodec/ThreadPool.h>

#include <functional>
#include <memory>
#include <vector>

namespace ComputeEngine {

class CPUComputeEngine : public GPUComputeEngine {
public:
    CPUComputeEngine();
    CPUComputeEngine(uint64_t width, uint64_t height, EngineLog log);
    ~CPUComputeEngine() override;

    int initComputeEngine(uint64_t width, uint64_t height) override;
    int setCurrentFrame(const FrameView& frame) override;
    // setCurrentFrame(frame); -1 when it is refused.
    int setDiffKernelArguments(const FrameView& frame);
    int setDiffKernelArguments() override;
    // Per-tile results and the changed rectangle; -1 without a frame.
    int runDiffKernel() override;
    // When a rectangle changed and is not yet copied: copies it, tightly packed, into the host
    // output image (the previous frame is up to date already).
    int copyDirtyRectToHostBuffer() override;
    bool keepsPreviousFrameOnHost() const override { return true; }
    bool renderPreviousToHostBuffer(const DirtyRectBounds& r) override;
    int resetDeviceBuffers() override;
    void waitForCommandQueue() override;

private:
    void renderFrameToHostBuffer();
    // Runs work(first, end) over [0, count) cut into bands, one on this thread and the others on
    // the band pool when there is one; returns when all are done.
    void forEachBand(uint64_t count, const std::function<void(uint64_t, uint64_t)>& work);

    FrameView current_;
    std::vector<uint8_t> previous_;  // width * height * 4, rows packed
    bool copyPending_ = false;
    // The current frame was differenced (and taken into the previous one), with these results.
    bool diffed_ = false;
    std::vector<uint32_t> diffedResults_;
    // Large frames only: workers for the bands the frame task does not take itself.
    std::unique_ptr<ThreadPool> bandPool_;
};

}  // namespace ComputeEngine
