#pragma once
// Wraps the kernel "difference": per pixel, |dB| + |dG| + |dR| between the current image and the
// previous one, into a device buffer laid out tile by tile (each 64 x 64 tile's 4096 values
// contiguous, row-major inside the tile; tiles row-major over the input's tile grid).
// Owned by one user and used from one thread at a time; the context must outlive it.
#include "QVCLDevice.h"
#include "QVDiffReduceProtocol.h"

#include <memory>

class QVDiffKernel {
public:
    // Null when the kernel or a device object cannot be made, or when the output (outSize, whose
    // sides should be multiples of 64) cannot hold the input's tiles.
    static std::unique_ptr<QVDiffKernel> initWithCLContextInputFrameSizeOutputDiffSize(QVCLContext* context,
                                                                                       QVCLSize inSize,
                                                                                       QVCLSize outSize);
    ~QVDiffKernel();
    QVDiffKernel(const QVDiffKernel&) = delete;
    QVDiffKernel& operator=(const QVDiffKernel&) = delete;

    // Differences image (of the input size; another size is refused) and keeps it as the
    // previous image.
    void runDiffOnImage(cl_mem image);
    // The device buffer of outWidth * outHeight u32 values.
    cl_mem results() const { return diffOutput_; }
    QVCLSize inSize() const { return inSize_; }
    QVCLSize outSize() const { return outSize_; }

private:
    QVDiffKernel() = default;

    QVCLSize inSize_;
    QVCLSize outSize_;
    QVCLContext* clContext_ = nullptr;
    cl_kernel differenceKernel_ = nullptr;
    cl_mem diffOutput_ = nullptr;
    cl_mem imgB_ = nullptr;
};

// Width and height of an image; {0, 0} when they cannot be read.
QVCLSize QVCLImageSize(cl_mem image);
// Largest side the wrappers accept: the codec's grid has at most 256 tiles per side.
inline constexpr size_t QVCLWrapperMaxSide = 16384;
