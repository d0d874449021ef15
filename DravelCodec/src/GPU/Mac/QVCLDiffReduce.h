#pragma once
// Differencing then per-tile reduction in two kernels ("difference", "reduction"). Results are
// the sum over each tile of |dB| + |dG| + |dR| and accumulate until clearResults. Owned by one
// user and used from one thread at a time; the context must outlive it.
#include "QVDiffKernel.h"
#include "QVDiffReduceProtocol.h"
#include "QVReductionKernel.h"

#include <memory>

class QVCLDiffReduce : public QVDiffReduceProtocol {
public:
    // outSize: the input's size rounded up to whole tiles. Null when either kernel cannot be set up.
    static std::unique_ptr<QVCLDiffReduce> initWithCLContextInSizeOutSize(QVCLContext* context, QVCLSize inSize,
                                                                          QVCLSize outSize);

    void processFrame(cl_mem image) override;
    const uint32_t* results() const override { return reductionKernel_->results().data(); }
    size_t resultCount() const override { return reductionKernel_->results().size(); }
    void clearResults() override { reductionKernel_->clearResults(); }

    QVReductionKernel* reductionKernel() const { return reductionKernel_.get(); }
    QVDiffKernel* diffKernel() const { return diffKernel_.get(); }

private:
    QVCLDiffReduce() = default;

    QVCLContext* clContext_ = nullptr;
    QVCLSize outSize_;
    QVCLSize inSize_;
    std::unique_ptr<QVReductionKernel> reductionKernel_;
    std::unique_ptr<QVDiffKernel> diffKernel_;
};
