#include "QVCLDiffReduce.h"

std::unique_ptr<QVCLDiffReduce> QVCLDiffReduce::initWithCLContextInSizeOutSize(QVCLContext* context, QVCLSize inSize,
                                                                              QVCLSize outSize) {
    std::unique_ptr<QVCLDiffReduce> self(new QVCLDiffReduce);
    self->clContext_ = context;
    self->inSize_ = inSize;
    self->outSize_ = outSize;
    self->diffKernel_ = QVDiffKernel::initWithCLContextInputFrameSizeOutputDiffSize(context, inSize, outSize);
    self->reductionKernel_ = QVReductionKernel::initWithCLContextFrameSize(context, outSize);
    if (!self->diffKernel_ || !self->reductionKernel_) return nullptr;
    return self;
}

void QVCLDiffReduce::processFrame(cl_mem image) {
    diffKernel_->runDiffOnImage(image);
    reductionKernel_->runReductionOnBuffer(diffKernel_->results());
}
