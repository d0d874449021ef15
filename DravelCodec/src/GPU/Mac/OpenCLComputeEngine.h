#pragma once
// OpenCL back end of the frame-ring engine: the kernel "differenceKernelv3PixelSkipMosaic" of
// "<kernel directory>/kernels.cl.h" run on a GPU or CPU device over a grid of half the frame's
// width by half its height (each work item takes a 2 x 2 quad; the last column and row of work
// items also take an odd last pixel column and row, so every pixel is compared).
//
// Owned by one capture engine and driven by one frame task at a time (see GPUComputeEngine for
// the per-frame order and the results). The current frame reaches imageA either through
// setCurrentFrame (the image then uses the frame's memory, which must stay valid until
// resetDeviceBuffers) or by the owner creating an RGBA / unsigned 8-bit image of the frame's size
// in clDeviceContext() and storing it in *clImageAptr(); the engine releases imageA in
// resetDeviceBuffers either way.
#include "GPUComputeEngine.h"
#include "OpenCLDevice.h"

#include <CL/cl.h>

#include <string>
#include <vector>

namespace ComputeEngine {

class OpenCLComputeEngine : public GPUComputeEngine {
public:
    // The kernel's name in kernels.cl.h.
    static constexpr const char* kKernelName = "differenceKernelv3PixelSkipMosaic";
    static constexpr const char* kKernelFile = "kernels.cl.h";

    // An engine without a device (every operation fails or finds nothing).
    OpenCLComputeEngine();
    // With useGPU the device whose id is device, otherwise the first CPU device; then the
    // program, kernel, buffers and images. isReady() tells whether all of it worked; failures
    // are logged.
    OpenCLComputeEngine(cl_device_id device, uint64_t width, uint64_t height, std::string kernelDirectory,
                        EngineLog log, bool useGPU);
    ~OpenCLComputeEngine() override;

    // Lists every device of every platform and makes the chosen one's context and queue.
    // Returns the OpenCL result of that, or -1 without a platform.
    int initCLDevice(cl_device_id device, bool useGPU);
    int initComputeEngine(uint64_t width, uint64_t height) override;
    int setDiffKernelArguments() override;
    // Enqueues the kernel and the read of the results, then copyDirtyRectToHostBuffer.
    int runDiffKernel() override;
    // Waits for the results; when a rectangle changed, copies it from imageA to imageB on the
    // device, clears the device results and enqueues the rectangle's read into the host output
    // image (complete after waitForCommandQueue).
    int copyDirtyRectToHostBuffer() override;
    int resetDeviceBuffers() override;
    void waitForCommandQueue() override;
    int setCurrentFrame(const FrameView& frame) override;

    cl_mem* clImageAptr() { return &imageA_; }
    cl_context clDeviceContext() const;
    int deviceToDeviceCopyImage(const size_t origin[3], const size_t region[3]);
    int releaseDeviceImageA();

    // Device, kernel, buffers and imageB exist.
    bool isReady() const;
    // The 2D range of work items for a frame size: half of each side, at least 1.
    static void globalWorkSize(uint64_t width, uint64_t height, size_t out[2]);
    const OpenCLDevice* chosenDevice() const;

private:
    void releaseDeviceObjects();
    cl_int failed(const char* what, cl_int error);

    std::string kernelDirectory_;
    cl_program program_ = nullptr;
    cl_kernel kernel_ = nullptr;
    cl_mem resultsBuffer_ = nullptr;
    cl_mem zeroBuffer_ = nullptr;
    cl_mem imageA_ = nullptr;
    cl_mem imageB_ = nullptr;
    std::vector<OpenCLDevice> devices_;
    int chosen_ = -1;
    int queueIndex_ = 0;
    cl_command_queue queue_ = nullptr;
    bool argumentsSet_ = false;
};

}  // namespace ComputeEngine
