#pragma once
// Differencing and per-tile reduction of frames held as OpenCL images (RGBA channel order,
// unsigned 8-bit channels, BGRA pixels). An implementation belongs to one owner and is used from
// one thread at a time.
#include <CL/cl.h>

#include <cstddef>
#include <cstdint>

// A frame or buffer size in pixels.
struct QVCLSize {
    size_t width = 0;
    size_t height = 0;
};

class QVDiffReduceProtocol {
public:
    virtual ~QVDiffReduceProtocol() = default;
    // Differences image against the previous frame, which it then replaces.
    virtual void processFrame(cl_mem image) = 0;
    // Per-tile values, row-major over 64 x 64 tiles; resultCount() words.
    virtual const uint32_t* results() const = 0;
    virtual size_t resultCount() const = 0;
    virtual void clearResults() = 0;
};
