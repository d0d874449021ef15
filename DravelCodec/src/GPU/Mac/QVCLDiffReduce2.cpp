#include "QVCLDiffReduce2.h"

#include "QVDiffKernel.h"

#include <DravelCodec/QVCodecAssert.h>

#include <algorithm>

namespace {

constexpr size_t kTileSize = 64;
constexpr size_t kLocalBytes = 256;  // one u32 per row of a tile

}  // namespace

void QVCLDiffReduce2::globalWorkSize(QVCLSize outSize, size_t out[2]) {
    out[0] = (outSize.width + kTileSize - 1) / kTileSize;
    out[1] = (outSize.height + kTileSize - 1) / kTileSize * kTileSize;
}

std::unique_ptr<QVCLDiffReduce2> QVCLDiffReduce2::initWithCLContextInSizeOutSize(QVCLContext* context,
                                                                                 QVCLSize inSize, QVCLSize outSize) {
    if (!context || inSize.width == 0 || inSize.height == 0 || outSize.width == 0 || outSize.height == 0 ||
        std::max({inSize.width, inSize.height, outSize.width, outSize.height}) > QVCLWrapperMaxSide)
        return nullptr;
    std::unique_ptr<QVCLDiffReduce2> self(new QVCLDiffReduce2);
    self->clContext_ = context;
    self->inSize_ = inSize;
    self->outSize_ = outSize;
    self->numTilesX_ = int((outSize.width + kTileSize - 1) / kTileSize);
    self->numTilesY_ = int((outSize.height + kTileSize - 1) / kTileSize);
    self->kernel_ = QVCLCreateKernel(context, "diff_reduce2");
    if (!self->kernel_) return nullptr;
    const size_t tiles = size_t(self->numTilesX_) * size_t(self->numTilesY_);
    cl_int err = CL_SUCCESS;
    self->output_ = clCreateBuffer(context->context, CL_MEM_READ_WRITE, tiles * 4, nullptr, &err);
    if (err != CL_SUCCESS) {
        self->output_ = nullptr;
        return nullptr;
    }
    self->imgB_ = QVCLImageNewZeroed(context, inSize.width, inSize.height);
    if (!self->imgB_) return nullptr;
    self->hostOut_.assign(tiles, 0);
    return self;
}

QVCLDiffReduce2::~QVCLDiffReduce2() {
    if (clContext_ && clContext_->queue) clFinish(clContext_->queue);
    if (imgB_) clReleaseMemObject(imgB_);
    if (output_) clReleaseMemObject(output_);
    if (kernel_) clReleaseKernel(kernel_);
}

void QVCLDiffReduce2::clearResults() {
    std::fill(hostOut_.begin(), hostOut_.end(), 0u);
}

void QVCLDiffReduce2::processFrame(cl_mem image) {
    const QVCLSize size = QVCLImageSize(image);
    if (size.width != inSize_.width || size.height != inSize_.height) return;
    cl_int err = clSetKernelArg(kernel_, 0, sizeof(cl_mem), &image);
    if (err == CL_SUCCESS) err = clSetKernelArg(kernel_, 1, sizeof(cl_mem), &imgB_);
    if (err == CL_SUCCESS) err = clSetKernelArg(kernel_, 2, kLocalBytes, nullptr);
    if (err == CL_SUCCESS) err = clSetKernelArg(kernel_, 3, sizeof(cl_mem), &output_);
    QVCodecAssert(err == CL_SUCCESS);
    if (err != CL_SUCCESS) return;
    size_t global[2];
    globalWorkSize(outSize_, global);
    const size_t local[2] = {1, kTileSize};
    err = clEnqueueNDRangeKernel(clContext_->queue, kernel_, 2, nullptr, global, local, 0, nullptr, nullptr);
    QVCodecAssert(err == CL_SUCCESS);
    if (err != CL_SUCCESS) return;
    err = clEnqueueReadBuffer(clContext_->queue, output_, CL_TRUE, 0, hostOut_.size() * 4, hostOut_.data(), 0, nullptr,
                              nullptr);
    QVCodecAssert(err == CL_SUCCESS);
    const size_t origin[3] = {0, 0, 0}, region[3] = {inSize_.width, inSize_.height, 1};
    err = clEnqueueCopyImage(clContext_->queue, image, imgB_, origin, origin, region, 0, nullptr, nullptr);
    QVCodecAssert(err == CL_SUCCESS);
    clFinish(clContext_->queue);
}
