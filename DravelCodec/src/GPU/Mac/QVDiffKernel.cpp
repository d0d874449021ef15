#include "QVDiffKernel.h"

#include <DravelCodec/QVCodecAssert.h>

#include <vector>

QVCLSize QVCLImageSize(cl_mem image) {
    QVCLSize size;
    if (!image || clGetImageInfo(image, CL_IMAGE_WIDTH, sizeof size.width, &size.width, nullptr) != CL_SUCCESS ||
        clGetImageInfo(image, CL_IMAGE_HEIGHT, sizeof size.height, &size.height, nullptr) != CL_SUCCESS)
        return {};
    return size;
}

std::unique_ptr<QVDiffKernel> QVDiffKernel::initWithCLContextInputFrameSizeOutputDiffSize(QVCLContext* context,
                                                                                         QVCLSize inSize,
                                                                                         QVCLSize outSize) {
    QVCodecAssert((int)outSize.width % 64 == 0 && (int)outSize.height % 64 == 0);
    if (!context || inSize.width == 0 || inSize.height == 0 || inSize.width > QVCLWrapperMaxSide ||
        inSize.height > QVCLWrapperMaxSide || outSize.width > QVCLWrapperMaxSide ||
        outSize.height > QVCLWrapperMaxSide)
        return nullptr;
    // The kernel writes whole tiles of the input's grid; a smaller output would be overrun.
    const size_t inTiles = ((inSize.width + 63) / 64) * ((inSize.height + 63) / 64);
    if (outSize.width * outSize.height < inTiles * 4096) return nullptr;

    std::unique_ptr<QVDiffKernel> self(new QVDiffKernel);
    self->inSize_ = inSize;
    self->outSize_ = outSize;
    self->clContext_ = context;
    self->differenceKernel_ = QVCLCreateKernel(context, "difference");
    if (!self->differenceKernel_) return nullptr;
    // Read-write: the reduction reads what the difference wrote.
    const size_t bytes = outSize.width * outSize.height * 4;
    std::vector<uint8_t> zeros(bytes, 0);
    cl_int err = CL_SUCCESS;
    self->diffOutput_ =
        clCreateBuffer(context->context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes, zeros.data(), &err);
    if (err != CL_SUCCESS) {
        self->diffOutput_ = nullptr;
        return nullptr;
    }
    self->imgB_ = QVCLImageNewZeroed(context, inSize.width, inSize.height);
    if (!self->imgB_) return nullptr;
    return self;
}

QVDiffKernel::~QVDiffKernel() {
    if (clContext_ && clContext_->queue) clFinish(clContext_->queue);
    if (imgB_) clReleaseMemObject(imgB_);
    if (diffOutput_) clReleaseMemObject(diffOutput_);
    if (differenceKernel_) clReleaseKernel(differenceKernel_);
}

void QVDiffKernel::runDiffOnImage(cl_mem image) {
    const QVCLSize size = QVCLImageSize(image);
    if (size.width != inSize_.width || size.height != inSize_.height) return;
    cl_int err = clSetKernelArg(differenceKernel_, 0, sizeof(cl_mem), &image);
    if (err == CL_SUCCESS) err = clSetKernelArg(differenceKernel_, 1, sizeof(cl_mem), &imgB_);
    if (err == CL_SUCCESS) err = clSetKernelArg(differenceKernel_, 2, sizeof(cl_mem), &diffOutput_);
    if (err != CL_SUCCESS) return;
    const size_t global[2] = {inSize_.width, inSize_.height};
    err = clEnqueueNDRangeKernel(clContext_->queue, differenceKernel_, 2, nullptr, global, nullptr, 0, nullptr, nullptr);
    QVCodecAssert(err == CL_SUCCESS);
    const size_t origin[3] = {0, 0, 0}, region[3] = {inSize_.width, inSize_.height, 1};
    err = clEnqueueCopyImage(clContext_->queue, image, imgB_, origin, origin, region, 0, nullptr, nullptr);
    QVCodecAssert(err == CL_SUCCESS);
}
