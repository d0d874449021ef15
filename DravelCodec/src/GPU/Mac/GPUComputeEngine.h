#pragma once
// Base of the frame-ring engine's compute back ends: per-tile change detection between the
// current and the previous frame, and read-back of the changed rectangle.
//
// Ownership and threads: an engine is owned by one capture engine and driven by one frame task
// at a time; nothing in it is safe to call from two threads at once.
//
// Per frame the owner calls, in order:
//   setCurrentFrame(frame)      the captured frame (must stay valid and unchanged until
//                               resetDeviceBuffers returns)
//   setDiffKernelArguments()
//   runDiffKernel()             fills the per-tile results and finds the changed rectangle
//   dirtyRectFound()            when true: getDirtyRectBounds(), hostDiffResultsPtr(),
//                               copyDirtyRectToHostBuffer() or waitForCommandQueue() (either
//                               completes the read-back), then hostOutputImagePtr()
//   resetDeviceBuffers()        clears the results and lets go of the frame
//
// Results: hostDiffResultsPtr() holds numTiles() u32 words, row-major over numTilesX() x
// numTilesY() tiles of 64 x 64 pixels; 0 means unchanged, otherwise the number of pixels of the
// tile whose B, G or R byte changed (the fourth byte of a pixel is ignored). Every back end gives
// the same words for the same frames. After a frame with a change, the previous frame equals the
// current one inside the changed rectangle; outside it nothing changed.
// hostOutputImagePtr() holds the changed rectangle (x0, y0)-(x1, y1) as tightly packed BGRA
// rows of (x1 - x0) * 4 bytes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace ComputeEngine {

// A captured frame: width x height BGRA (or BGRX) pixels, rows bytesPerRow bytes apart.
struct FrameView {
    const uint8_t* baseAddress = nullptr;
    uint64_t width = 0;
    uint64_t height = 0;
    size_t bytesPerRow = 0;
};

// {tileX0, tileY0, x0, y0, x1, y1}: the first changed tile column and row, and the changed
// rectangle in pixels (x1, y1 exclusive, clipped to the frame).
struct DirtyRectBounds {
    uint64_t tileX0 = 0;
    uint64_t tileY0 = 0;
    uint64_t x0 = 0;
    uint64_t y0 = 0;
    uint64_t x1 = 0;
    uint64_t y1 = 0;
};

// Where an engine's log lines go (one line per call, no line break). The owner routes them into
// its logger; an engine never touches the process's standard output or error for its log.
using EngineLog = std::function<void(std::string_view line)>;

class GPUComputeEngine {
public:
    static constexpr uint64_t kTileSize = 64;
    static constexpr size_t kPageSize = 4096;
    static constexpr size_t kTileImageBytes = kTileSize * kTileSize * 4;
    static constexpr size_t kResultBytesPerTile = 32;
    // Largest side accepted: the codec's grid has at most 256 tiles per side.
    static constexpr uint64_t kMaxSide = 256 * kTileSize;

    // A 1024 x 768 engine with no log.
    GPUComputeEngine();
    // Sets up a width x height engine (initComputeEngine); a size of 0 or above kMaxSide leaves
    // it without buffers (every operation then finds nothing).
    GPUComputeEngine(uint64_t width, uint64_t height, EngineLog log);
    virtual ~GPUComputeEngine();
    GPUComputeEngine(const GPUComputeEngine&) = delete;
    GPUComputeEngine& operator=(const GPUComputeEngine&) = delete;

    // Size, tile grid and zero-filled page-aligned host buffers. 0, or -1 for a refused size.
    virtual int initComputeEngine(uint64_t width, uint64_t height);
    virtual int setDiffKernelArguments();
    virtual int runDiffKernel();
    virtual int copyDirtyRectToHostBuffer();
    virtual int resetDeviceBuffers();
    virtual void waitForCommandQueue();
    // Takes the next frame to difference. 0, or -1 when the back end cannot take it (null base,
    // size other than the engine's, rows shorter than width * 4 bytes). The base takes none.
    virtual int setCurrentFrame(const FrameView& frame);

    // Whether the back end brings its previous frame up to date while differencing, on the host:
    // the changed tiles can then be read from the captured frame itself until resetDeviceBuffers,
    // and the host output image is filled only when copyDirtyRectToHostBuffer or
    // waitForCommandQueue asks for it.
    virtual bool keepsPreviousFrameOnHost() const { return false; }
    // Such a back end's read-back of rectangle r from its previous frame into the host output
    // image, at any time: the pixels of r as of the last frame that changed any of them. False
    // when r does not fit the image, or the back end has no such frame.
    virtual bool renderPreviousToHostBuffer(const DirtyRectBounds& /*r*/) { return false; }

    // Recomputes the changed rectangle from the results; all = true counts every tile as changed.
    bool findDirtyRectBounds(bool all);
    bool dirtyRectFound() const { return rectFound_; }
    DirtyRectBounds getDirtyRectBounds() const { return bounds_; }
    uint8_t* hostOutputImagePtr() const { return hostOutputImage_.get(); }
    uint32_t* hostDiffResultsPtr() const { return reinterpret_cast<uint32_t*>(hostDiffResults_.get()); }

    uint64_t width() const { return width_; }
    uint64_t height() const { return height_; }
    uint64_t numTilesX() const { return numTilesX_; }
    uint64_t numTilesY() const { return numTilesY_; }
    uint64_t numTiles() const { return numTiles_; }
    size_t hostOutputImageSize() const { return hostOutputImageSize_; }
    size_t hostDiffResultsSize() const { return hostDiffResultsSize_; }

protected:
    struct FreeDeleter {
        void operator()(void* p) const;
    };
    using HostBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

    // Page-aligned, page-sized, zero-filled; null on failure.
    static HostBuffer allocateHostBuffer(size_t size);
    // True when frame fits this engine (see setCurrentFrame).
    bool frameFits(const FrameView& frame) const;
    // Throttled: a run of identical failures logs its first line and then every 1024th.
    void logFailure(std::string_view what, long code);
    void log(std::string_view line) const;

    const uint8_t* hostZeroResultsPtr() const { return hostZeroResults_.get(); }

private:
    uint64_t width_ = 0;
    uint64_t height_ = 0;
    uint64_t numTilesX_ = 0;
    uint64_t numTilesY_ = 0;
    uint64_t numTiles_ = 0;
    HostBuffer hostOutputImage_;
    HostBuffer hostDiffResults_;
    HostBuffer hostZeroResults_;
    size_t hostOutputImageSize_ = 0;
    size_t hostDiffResultsSize_ = 0;
    DirtyRectBounds bounds_;
    bool rectFound_ = false;
    EngineLog log_;
    long lastFailureCode_ = 0;
    uint64_t failureRun_ = 0;
};

// Aligned blocks for code that must free them without knowing the alignment: size bytes at a
// multiple of alignment (a power of two up to 32768), the distance to the malloc'd start kept in
// the 16 bits before the block. Null for a zero size, or an alignment that is 0, not a power of
// two (soft assertion) or too large to record.
void* aligned_malloc(size_t alignment, size_t size);
void aligned_free(void* pointer);

}  // namespace ComputeEngine
