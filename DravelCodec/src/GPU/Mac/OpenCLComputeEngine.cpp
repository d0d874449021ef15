#include "OpenCLComputeEngine.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace ComputeEngine {

namespace {

std::string buildLog(cl_program program, cl_device_id device) {
    size_t size = 0;
    if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) != CL_SUCCESS || size == 0 ||
        size > (1u << 20))
        return {};
    std::string text(size, '\0');
    if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, text.data(), nullptr) != CL_SUCCESS)
        return {};
    text.resize(strnlen(text.data(), text.size()));
    return text;
}

size_t imageSide(cl_mem image, cl_image_info what) {
    size_t value = 0;
    if (clGetImageInfo(image, what, sizeof value, &value, nullptr) != CL_SUCCESS) return 0;
    return value;
}

}  // namespace

OpenCLComputeEngine::OpenCLComputeEngine() = default;

OpenCLComputeEngine::OpenCLComputeEngine(cl_device_id device, uint64_t width, uint64_t height,
                                         std::string kernelDirectory, EngineLog log, bool useGPU)
    : GPUComputeEngine(width, height, std::move(log)), kernelDirectory_(std::move(kernelDirectory)) {
    const int deviceResult = initCLDevice(device, useGPU);
    if (deviceResult != CL_SUCCESS) {
        failed(useGPU ? "OpenCL GPU device" : "OpenCL CPU device", deviceResult);
        return;
    }
    if (OpenCLComputeEngine::initComputeEngine(width, height) == CL_SUCCESS)
        this->log("Compute engine: OpenCL on " + devices_[size_t(chosen_)].clDeviceName() + ", " +
                  std::to_string(numTilesX()) + "x" + std::to_string(numTilesY()) + " tiles");
}

OpenCLComputeEngine::~OpenCLComputeEngine() {
    releaseDeviceObjects();
}

void OpenCLComputeEngine::releaseDeviceObjects() {
    if (queue_) clFinish(queue_);
    if (imageA_) clReleaseMemObject(imageA_);
    if (imageB_) clReleaseMemObject(imageB_);
    if (resultsBuffer_) clReleaseMemObject(resultsBuffer_);
    if (zeroBuffer_) clReleaseMemObject(zeroBuffer_);
    if (kernel_) clReleaseKernel(kernel_);
    if (program_) clReleaseProgram(program_);
    imageA_ = imageB_ = resultsBuffer_ = zeroBuffer_ = nullptr;
    kernel_ = nullptr;
    program_ = nullptr;
    argumentsSet_ = false;
}

cl_int OpenCLComputeEngine::failed(const char* what, cl_int error) {
    logFailure(what, checkCLError(error));
    return error;
}

int OpenCLComputeEngine::initCLDevice(cl_device_id device, bool useGPU) {
    devices_.clear();
    chosen_ = -1;
    queue_ = nullptr;
    cl_uint platformCount = 0;
    if (clGetPlatformIDs(0, nullptr, &platformCount) != CL_SUCCESS || platformCount == 0) return -1;
    std::vector<cl_platform_id> platforms(platformCount);
    if (clGetPlatformIDs(platformCount, platforms.data(), nullptr) != CL_SUCCESS) return -1;
    for (cl_platform_id platform : platforms) {
        cl_uint count = 0;
        if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count) != CL_SUCCESS || count == 0) continue;
        std::vector<cl_device_id> ids(count);
        if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, count, ids.data(), nullptr) != CL_SUCCESS) continue;
        for (cl_device_id id : ids) devices_.emplace_back(platform, id);
    }
    for (size_t i = 0; i < devices_.size() && chosen_ < 0; ++i) {
        const bool match = useGPU ? *devices_[i].clDeviceIdPtr() == device
                                  : (devices_[i].clDeviceType() & CL_DEVICE_TYPE_CPU) != 0;
        if (match) chosen_ = int(i);
    }
    if (chosen_ < 0) return checkCLError(CL_DEVICE_NOT_FOUND);
    const cl_int result = devices_[size_t(chosen_)].makeCLContextAndQueue();
    if (result != CL_SUCCESS) chosen_ = -1;
    return result;
}

const OpenCLDevice* OpenCLComputeEngine::chosenDevice() const {
    return chosen_ >= 0 ? &devices_[size_t(chosen_)] : nullptr;
}

cl_context OpenCLComputeEngine::clDeviceContext() const {
    return chosen_ >= 0 ? devices_[size_t(chosen_)].clContext() : nullptr;
}

bool OpenCLComputeEngine::isReady() const {
    return queue_ && kernel_ && resultsBuffer_ && zeroBuffer_ && imageB_;
}

void OpenCLComputeEngine::globalWorkSize(uint64_t width, uint64_t height, size_t out[2]) {
    out[0] = std::max<size_t>(1, size_t(width >> 1));
    out[1] = std::max<size_t>(1, size_t(height >> 1));
}

int OpenCLComputeEngine::initComputeEngine(uint64_t width, uint64_t height) {
    releaseDeviceObjects();
    if (this->width() != width || this->height() != height || !hostDiffResultsPtr())
        if (GPUComputeEngine::initComputeEngine(width, height) != 0) return -1;
    if (!hostDiffResultsPtr()) return -1;
    const OpenCLDevice* device = chosenDevice();
    if (!device || !device->clContext()) return failed("OpenCL set-up without a device", CL_INVALID_CONTEXT);
    cl_context context = device->clContext();
    cl_device_id id = *device->clDeviceIdPtr();

    const std::string source = loadCLKernel(kernelDirectory_ + "/" + kKernelFile);
    if (source.empty()) return failed("reading the OpenCL kernels", CL_INVALID_PROGRAM);
    program_ = createCLProgram(source, context);
    if (!program_) return failed("creating the OpenCL program", CL_INVALID_PROGRAM);
    cl_int error = clBuildProgram(program_, 1, &id, "", nullptr, nullptr);
    if (error != CL_SUCCESS) {
        const std::string text = buildLog(program_, id);
        if (!text.empty()) log("Compute engine: OpenCL build log: " + text);
        return failed("building the OpenCL program", error);
    }
    kernel_ = createCLKernel(program_, kKernelName);
    if (!kernel_) return failed("creating the difference kernel", CL_INVALID_KERNEL_NAME);

    queueIndex_ = 0;
    queue_ = device->clCommandQueues()[size_t(queueIndex_)];
    if (!queue_) return failed("OpenCL command queue", CL_INVALID_COMMAND_QUEUE);

    const size_t resultBytes = size_t(numTiles()) * 4;
    resultsBuffer_ = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, resultBytes,
                                    hostDiffResultsPtr(), &error);
    if (error != CL_SUCCESS) return failed("creating the results buffer", error);
    zeroBuffer_ = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, resultBytes,
                                 const_cast<uint8_t*>(hostZeroResultsPtr()), &error);
    if (error != CL_SUCCESS) return failed("creating the zero buffer", error);

    // The previous frame starts black; imageA comes with each frame.
    const cl_image_format format{CL_RGBA, CL_UNSIGNED_INT8};
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = size_t(width);
    desc.image_height = size_t(height);
    imageB_ = clCreateImage(context, CL_MEM_READ_ONLY | CL_MEM_ALLOC_HOST_PTR | CL_MEM_COPY_HOST_PTR, &format, &desc,
                            hostOutputImagePtr(), &error);
    if (error != CL_SUCCESS) {
        imageB_ = nullptr;
        return failed("creating the previous image", error);
    }
    return CL_SUCCESS;
}

int OpenCLComputeEngine::setCurrentFrame(const FrameView& frame) {
    releaseDeviceImageA();
    cl_context context = clDeviceContext();
    if (!context || !frameFits(frame) || frame.bytesPerRow % 4 != 0) return -1;
    const cl_image_format format{CL_RGBA, CL_UNSIGNED_INT8};
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = size_t(frame.width);
    desc.image_height = size_t(frame.height);
    desc.image_row_pitch = frame.bytesPerRow;
    cl_int error = CL_SUCCESS;
    // The kernel only reads the image, so the frame's memory is used in place.
    imageA_ = clCreateImage(context, CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR, &format, &desc,
                            const_cast<uint8_t*>(frame.baseAddress), &error);
    if (error != CL_SUCCESS) {
        imageA_ = nullptr;
        return failed("wrapping the frame as an image", error);
    }
    return CL_SUCCESS;
}

int OpenCLComputeEngine::setDiffKernelArguments() {
    argumentsSet_ = false;
    if (!isReady()) return failed("difference without a ready device", CL_INVALID_KERNEL);
    if (!imageA_) return failed("difference without a frame", CL_INVALID_MEM_OBJECT);
    // An image of another size than the engine's would not match the results' grid.
    if (imageSide(imageA_, CL_IMAGE_WIDTH) != width() || imageSide(imageA_, CL_IMAGE_HEIGHT) != height())
        return failed("difference of a frame of another size", CL_INVALID_IMAGE_SIZE);
    cl_int error = clSetKernelArg(kernel_, 0, sizeof(cl_mem), &imageA_);
    if (error == CL_SUCCESS) error = clSetKernelArg(kernel_, 1, sizeof(cl_mem), &imageB_);
    if (error == CL_SUCCESS) error = clSetKernelArg(kernel_, 2, sizeof(cl_mem), &resultsBuffer_);
    if (error != CL_SUCCESS) return failed("setting the kernel arguments", error);
    argumentsSet_ = true;
    return CL_SUCCESS;
}

int OpenCLComputeEngine::runDiffKernel() {
    if (!argumentsSet_ || !imageA_) return failed("difference before its arguments", CL_INVALID_KERNEL_ARGS);
    size_t global[2];
    globalWorkSize(width(), height(), global);
    cl_int error = clEnqueueNDRangeKernel(queue_, kernel_, 2, nullptr, global, nullptr, 0, nullptr, nullptr);
    if (error != CL_SUCCESS) return failed("running the difference kernel", error);
    error = clEnqueueReadBuffer(queue_, resultsBuffer_, CL_FALSE, 0, size_t(numTiles()) * 4, hostDiffResultsPtr(), 0,
                                nullptr, nullptr);
    if (error != CL_SUCCESS) return failed("reading the results", error);
    return copyDirtyRectToHostBuffer();
}

int OpenCLComputeEngine::deviceToDeviceCopyImage(const size_t origin[3], const size_t region[3]) {
    if (!isReady() || !imageA_) return failed("copying without images", CL_INVALID_MEM_OBJECT);
    cl_int error = clEnqueueCopyImage(queue_, imageA_, imageB_, origin, origin, region, 0, nullptr, nullptr);
    if (error != CL_SUCCESS) return failed("copying the changed rectangle", error);
    error = clEnqueueWriteBuffer(queue_, resultsBuffer_, CL_FALSE, 0, size_t(numTiles()) * 4, hostZeroResultsPtr(), 0,
                                 nullptr, nullptr);
    if (error != CL_SUCCESS) return failed("clearing the results", error);
    return CL_SUCCESS;
}

int OpenCLComputeEngine::copyDirtyRectToHostBuffer() {
    if (!queue_) return failed("read-back without a queue", CL_INVALID_COMMAND_QUEUE);
    waitForCommandQueue();
    if (!findDirtyRectBounds(false)) return CL_SUCCESS;
    const DirtyRectBounds r = getDirtyRectBounds();
    const size_t origin[3] = {size_t(r.x0), size_t(r.y0), 0};
    const size_t region[3] = {size_t(r.x1 - r.x0), size_t(r.y1 - r.y0), 1};
    const int copied = deviceToDeviceCopyImage(origin, region);
    if (copied != CL_SUCCESS) return copied;
    const cl_int error = clEnqueueReadImage(queue_, imageA_, CL_FALSE, origin, region, region[0] * 4, 0,
                                            hostOutputImagePtr(), 0, nullptr, nullptr);
    if (error != CL_SUCCESS) return failed("reading the changed rectangle", error);
    return CL_SUCCESS;
}

int OpenCLComputeEngine::resetDeviceBuffers() {
    cl_int error = CL_SUCCESS;
    if (queue_ && resultsBuffer_)
        error = clEnqueueWriteBuffer(queue_, resultsBuffer_, CL_FALSE, 0, size_t(numTiles()) * 4,
                                     hostZeroResultsPtr(), 0, nullptr, nullptr);
    releaseDeviceImageA();
    queueIndex_ = 0;
    return error == CL_SUCCESS ? CL_SUCCESS : failed("clearing the results", error);
}

void OpenCLComputeEngine::waitForCommandQueue() {
    if (queue_) clFinish(queue_);
}

int OpenCLComputeEngine::releaseDeviceImageA() {
    argumentsSet_ = false;
    if (!imageA_) return CL_SUCCESS;
    // The image may use the caller's frame memory: nothing queued may read it once released.
    waitForCommandQueue();
    const cl_int error = clReleaseMemObject(imageA_);
    imageA_ = nullptr;
    return error;
}

}  // namespace ComputeEngine
