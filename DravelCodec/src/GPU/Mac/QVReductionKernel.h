#pragma once
// Wraps the kernel "reduction": sums a per-pixel u32 buffer, laid out tile by tile (each 64 x 64
// tile's 4096 values contiguous), into one value per tile. Sums accumulate until clearResults.
// Owned by one user and used from one thread at a time; the context must outlive it.
#include "QVCLDevice.h"
#include "QVDiffReduceProtocol.h"

#include <memory>
#include <vector>

class QVReductionKernel {
public:
    // Null when the kernel or a buffer cannot be made, or for a size of 0 or above 16384.
    static std::unique_ptr<QVReductionKernel> initWithCLContextFrameSize(QVCLContext* context, QVCLSize size);
    ~QVReductionKernel();
    QVReductionKernel(const QVReductionKernel&) = delete;
    QVReductionKernel& operator=(const QVReductionKernel&) = delete;

    // The work-group size used with kernel on device (see QVReductionWorkGroupSize).
    static int reductionKernelWorkGroupSize(cl_kernel kernel, cl_device_id device);

    // Adds the per-tile sums of buffer (at least width * height u32 values) to the results.
    void runReductionOnBuffer(cl_mem buffer);
    const std::vector<uint32_t>& results() const { return diffResult_; }
    void clearResults();
    int totalNumTiles() const { return numTilesX_ * numTilesY_; }
    int workGroupSize() const { return workGroupSize_; }

private:
    QVReductionKernel() = default;

    QVCLSize inputSize_;
    QVCLContext* clContext_ = nullptr;
    cl_kernel reductionKernel_ = nullptr;
    cl_mem reduceOutput_ = nullptr;
    std::vector<uint32_t> hostReduceOutput_;
    std::vector<uint32_t> diffResult_;
    int numTilesX_ = 0;
    int numTilesY_ = 0;
    int workGroupSize_ = 0;
};

// The greatest common divisor of the kernel's work-group size and 4096, at most 1024 so that a
// group's 4 values per item never span more than one tile; 0 for a size of 0.
int QVReductionWorkGroupSize(size_t kernelWorkGroupSize);
