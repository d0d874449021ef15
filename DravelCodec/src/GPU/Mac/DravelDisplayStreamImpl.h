#pragma once
// DravelDisplayStreamImpl: the settings a frame-ring capture engine is made from. A plain record;
// the engine copies what it keeps.
#include <DravelCodec/Compressor.h>
#include <DravelCodec/Frame.h>
#include <DravelGPU/QVCaptureScreen.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

struct DravelDisplayStreamImpl {
    // The capture size in pixels; equal to the codec frame's size.
    uint64_t agreedWidth = 0;
    uint64_t agreedHeight = 0;
    // Left 0 by QVDisplayStream: the engine computes its own grid.
    uint64_t numTilesX = 0;
    uint64_t numTilesY = 0;
    std::shared_ptr<Codec::Frame> frame;
    std::shared_ptr<Codec::Compressor> compressor;
    uint32_t useColorSync = 0;
    std::optional<QVCaptureScreen> screen;
    // The captured area of the screen, in points of the screen (origin at its top left).
    Platform::Rect sourceRect;
    int destGamut = 0;
    int computeMode = 0;  // QVCodecComputeMode
    // The folder holding the OpenCL kernel source "kernels.cl.h"; empty when there is none.
    std::filesystem::path kernelDirectory;
    // The engine's log file; empty sends its lines to standard output.
    std::filesystem::path loggerPath;
};
