#pragma once
// Differencing and per-tile reduction in one kernel ("diff_reduce2"): one work group per tile,
// one item per pixel row of it. Results are the sum over each tile of |dB| + |dG| + |dR| for the
// last frame processed. Owned by one user and used from one thread at a time; the context must
// outlive it.
#include "QVCLDevice.h"
#include "QVDiffReduceProtocol.h"

#include <memory>
#include <vector>

class QVCLDiffReduce2 : public QVDiffReduceProtocol {
public:
    // The tile grid is outSize's, rounded up; null when the kernel or a device object cannot be
    // made or a size is 0 or above 16384.
    static std::unique_ptr<QVCLDiffReduce2> initWithCLContextInSizeOutSize(QVCLContext* context, QVCLSize inSize,
                                                                           QVCLSize outSize);
    ~QVCLDiffReduce2() override;
    QVCLDiffReduce2(const QVCLDiffReduce2&) = delete;
    QVCLDiffReduce2& operator=(const QVCLDiffReduce2&) = delete;

    // Images of a size other than the input size are refused.
    void processFrame(cl_mem image) override;
    const uint32_t* results() const override { return hostOut_.data(); }
    size_t resultCount() const override { return hostOut_.size(); }
    void clearResults() override;

    // The 2D range of work items for an output size: one column per tile column, 64 rows per
    // tile row (whole tiles, so partial tiles at the edges are differenced too).
    static void globalWorkSize(QVCLSize outSize, size_t out[2]);

private:
    QVCLDiffReduce2() = default;

    QVCLContext* clContext_ = nullptr;
    QVCLSize inSize_;
    QVCLSize outSize_;
    cl_kernel kernel_ = nullptr;
    int numTilesX_ = 0;
    int numTilesY_ = 0;
    cl_mem output_ = nullptr;
    cl_mem imgB_ = nullptr;
    std::vector<uint32_t> hostOut_;
};
