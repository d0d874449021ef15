#pragma once
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
// QVFrameDiffer: differences each captured frame against the one before on a compute back end
// and pastes the bounding rectangle of the changed tiles into the codec's frame. Both capture
// engines use it.
//
// Owned by one capture engine and used by one thread at a time. Per frame: difference(), then,
// when it reported a change, paste() (under the compressor's protection: only while the
// compressor is not busy) and results(); finally finishFrame(), which must come before the
// captured buffer is released or changed.
//
// The first frame after creation counts whole: every tile is dirty and the whole frame is pasted,
// since the back end's previous frame starts black and would hide black content.
#include <DravelCodec/Compressor.h>
#include <DravelCodec/Frame.h>
#include <DravelGPU/GPUComputeEngine.h>
#include <Platform/Display/PixelBuffer.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

// The per-tile results as debug text: one line per tile row, each value right-aligned in a
// field of 6 characters, rows ended by rowEnd.
std::string QVDiffResultsText(const uint32_t* results, uint64_t columns, uint64_t rows, const char* rowEnd);

class QVFrameDiffer {
public:
    struct Outcome {
        bool changed = false;  // there is a rectangle to paste
        bool whole = false;    // the first frame: everything counts as changed
        bool merged = false;   // covers frames never pasted: the paste reads the captured frame
        ComputeEngine::DirtyRectBounds bounds;
        std::chrono::nanoseconds diffTime{0};
        std::chrono::nanoseconds copyTime{0};
    };

    // A differ for width x height frames on the back end of computeMode (QVCodecComputeMode; 0
    // chooses automatically, an unusable mode falls back to the automatic choice, an OpenCL back
    // end that cannot be set up falls back to the CPU back end). Null for a size the back ends
    // refuse.
    static std::unique_ptr<QVFrameDiffer> create(int computeMode, uint64_t width, uint64_t height,
                                                 const std::filesystem::path& kernelDirectory,
                                                 ComputeEngine::EngineLog log);
    ~QVFrameDiffer();
    QVFrameDiffer(const QVFrameDiffer&) = delete;
    QVFrameDiffer& operator=(const QVFrameDiffer&) = delete;

    // The mode of the back end in use (1 for the CPU back end, 2 or 3 for OpenCL).
    int computeMode() const { return computeMode_; }
    uint64_t width() const { return width_; }
    uint64_t height() const { return height_; }
    uint32_t numTilesX() const { return numTilesX_; }
    uint32_t numTilesY() const { return numTilesY_; }

    // Differences the buffer; false (nothing to finish) when the buffer's size is not the
    // differ's or the back end refuses it.
    bool difference(const Platform::Display::PixelBuffer& buffer, Outcome* outcome);
    // Differences a newer buffer in place of the last one, which was never pasted: the outcome
    // (the last one's on entry) and the results then cover the changes of both, and the paste
    // takes them all from the newer buffer, which holds them. On false the last frame is finished
    // and lost, and the next frame counts whole.
    bool supersede(const Platform::Display::PixelBuffer& newer, Outcome* outcome);
    // The per-tile results of the last difference(), numTilesX * numTilesY words, row-major;
    // writable because the codec may mark lost tiles in them.
    uint32_t* results();
    // Pastes the changed tiles of the last difference() (every tile of a whole frame) into
    // frame with the generation and cursor tile; the frame's other tiles hold those pixels
    // already. With a compressor, the paste is shared out over its tile workers in bands of
    // tile rows. Refused (false, nothing written) when the frame is not the capture size.
    bool paste(Codec::Frame& frame, const Outcome& outcome, uint32_t generation, Codec::Coord cursorTile,
               Codec::Compressor* compressor = nullptr);
    // Ends the frame: clears the back end's results and lets go of the buffer.
    void finishFrame();
    // Debug outputs, from any thread: the results of the last difference that found a change,
    // and the back end's read-back of the last changed rectangle as PNG data (none before one,
    // and not for a whole first frame, which is pasted from the captured pixels).
    std::vector<uint32_t> lastChangedResults() const;
    std::optional<std::vector<uint8_t>> readBackPng() const;
    // Makes the next frame count whole again (a change could not be handed to the codec).
    void resendWhole() { first_ = true; }

private:
    QVFrameDiffer(std::unique_ptr<ComputeEngine::GPUComputeEngine> engine, int computeMode);

    std::unique_ptr<ComputeEngine::GPUComputeEngine> engine_;
    const int computeMode_;
    const uint64_t width_;
    const uint64_t height_;
    const uint32_t numTilesX_;
    const uint32_t numTilesY_;
    bool first_ = true;
    bool wholePending_ = false;
    const Platform::Display::PixelBuffer* current_ = nullptr;
    std::vector<uint32_t> allDirty_;

    // For the debug outputs: held while the back end changes its read-back image or results.
    mutable std::mutex debugMutex_;
    std::vector<uint32_t> lastChangedResults_;  // a copy, taken on changed frames only
    std::optional<ComputeEngine::DirtyRectBounds> readBackBounds_;
};
