#include "QVReductionKernel.h"

#include "QVDiffKernel.h"

#include <DravelCodec/QVCodecAssert.h>

#include <algorithm>
#include <numeric>

namespace {

using NSInteger = long;

constexpr size_t kTileValues = 4096;
constexpr size_t kValuesPerItem = 4;

}  // namespace

int QVReductionWorkGroupSize(size_t kernelWorkGroupSize) {
    if (kernelWorkGroupSize == 0) return 0;
    size_t g = std::gcd(kernelWorkGroupSize, kTileValues);
    // With 4 values per item, a group larger than 1024 would cover more than a tile and its
    // partial sum could not be given to one.
    while (g * kValuesPerItem > kTileValues) g /= 2;
    return int(g);
}

int QVReductionKernel::reductionKernelWorkGroupSize(cl_kernel kernel, cl_device_id device) {
    size_t size = 0;
    if (clGetKernelWorkGroupInfo(kernel, device, CL_KERNEL_WORK_GROUP_SIZE, sizeof size, &size, nullptr) !=
        CL_SUCCESS)
        return 0;
    return QVReductionWorkGroupSize(size);
}

std::unique_ptr<QVReductionKernel> QVReductionKernel::initWithCLContextFrameSize(QVCLContext* context,
                                                                                 QVCLSize size) {
    QVCodecAssert((int)size.width % 64 == 0 && (int)size.height % 64 == 0);
    if (!context || size.width == 0 || size.height == 0 || size.width > QVCLWrapperMaxSide ||
        size.height > QVCLWrapperMaxSide)
        return nullptr;
    std::unique_ptr<QVReductionKernel> self(new QVReductionKernel);
    self->inputSize_ = size;
    self->clContext_ = context;
    self->reductionKernel_ = QVCLCreateKernel(context, "reduction");
    if (!self->reductionKernel_) return nullptr;
    self->numTilesX_ = int((size.width + 63) / 64);
    self->numTilesY_ = int((size.height + 63) / 64);
    const int g = reductionKernelWorkGroupSize(self->reductionKernel_, context->device);
    if (g <= 0) return nullptr;
    self->workGroupSize_ = g;
    // One partial sum per group of g items of 4 values.
    const size_t groups = std::max<size_t>(1, size.width * size.height / (size_t(g) * kValuesPerItem));
    cl_int err = CL_SUCCESS;
    self->reduceOutput_ = clCreateBuffer(context->context, CL_MEM_WRITE_ONLY, groups * 4, nullptr, &err);
    QVCodecAssert(err == CL_SUCCESS);
    if (err != CL_SUCCESS) {
        self->reduceOutput_ = nullptr;
        return nullptr;
    }
    self->hostReduceOutput_.assign(groups, 0);
    self->diffResult_.assign(size_t(self->totalNumTiles()), 0);
    return self;
}

QVReductionKernel::~QVReductionKernel() {
    if (clContext_ && clContext_->queue) clFinish(clContext_->queue);
    if (reduceOutput_) clReleaseMemObject(reduceOutput_);
    if (reductionKernel_) clReleaseKernel(reductionKernel_);
}

void QVReductionKernel::clearResults() {
    std::fill(diffResult_.begin(), diffResult_.end(), 0u);
}

void QVReductionKernel::runReductionOnBuffer(cl_mem buffer) {
    const QVCLSize& _inputSize = inputSize_;
    const size_t values = _inputSize.width * _inputSize.height;
    size_t bufferBytes = 0;
    if (!buffer || clGetMemObjectInfo(buffer, CL_MEM_SIZE, sizeof bufferBytes, &bufferBytes, nullptr) != CL_SUCCESS ||
        bufferBytes < values * 4)
        return;
    const size_t g = size_t(workGroupSize_);
    const size_t localBytes = g * 16;
    cl_int err = clSetKernelArg(reductionKernel_, 0, sizeof(cl_mem), &buffer);
    if (err == CL_SUCCESS) err = clSetKernelArg(reductionKernel_, 1, localBytes, nullptr);
    if (err == CL_SUCCESS) err = clSetKernelArg(reductionKernel_, 2, sizeof(cl_mem), &reduceOutput_);
    if (err != CL_SUCCESS) return;
    QVCodecAssert((NSInteger)(_inputSize.width * _inputSize.height) % 4 == 0);
    const size_t global = values / kValuesPerItem;
    err = clEnqueueNDRangeKernel(clContext_->queue, reductionKernel_, 1, nullptr, &global, &g, 0, nullptr, nullptr);
    QVCodecAssert(err == CL_SUCCESS);
    // Without a run the partial sums are the last frame's: adding them would count it twice.
    if (err != CL_SUCCESS) return;
    const size_t groups = std::min(hostReduceOutput_.size(), global / g);
    err = clEnqueueReadBuffer(clContext_->queue, reduceOutput_, CL_TRUE, 0, groups * 4, hostReduceOutput_.data(), 0,
                              nullptr, nullptr);
    QVCodecAssert(err == CL_SUCCESS);
    clFinish(clContext_->queue);
    if (err != CL_SUCCESS || g * kValuesPerItem > kTileValues) return;
    const size_t perTile = kTileValues / (g * kValuesPerItem);
    // Only tiles whose partial sums were all computed: a partial last tile has fewer groups.
    for (size_t tile = 0; tile < diffResult_.size() && (tile + 1) * perTile <= groups; ++tile)
        for (size_t k = 0; k < perTile; ++k) diffResult_[tile] += hostReduceOutput_[tile * perTile + k];
}
