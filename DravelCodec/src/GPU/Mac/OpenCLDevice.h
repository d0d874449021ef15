#pragma once
// One OpenCL device of the newer engine's OpenCL back end, with its context and command queue.
// Owned by the engine that made it and used from its threads one at a time; releases its context
// and queue when destroyed. Movable, not copyable.
#include <CL/cl.h>

#include <cstdint>
#include <string>
#include <vector>

class OpenCLDevice {
public:
    OpenCLDevice() = default;
    // Fills the platform and device names and the device type; no context yet.
    OpenCLDevice(cl_platform_id platform, cl_device_id device);
    ~OpenCLDevice();
    OpenCLDevice(OpenCLDevice&& other) noexcept;
    OpenCLDevice& operator=(OpenCLDevice&& other) noexcept;
    OpenCLDevice(const OpenCLDevice&) = delete;
    OpenCLDevice& operator=(const OpenCLDevice&) = delete;

    // A context on the device's platform and one command queue in the list's first slot;
    // returns the last OpenCL result (CL_SUCCESS when both exist).
    cl_int makeCLContextAndQueue();

    const cl_device_id* clDeviceIdPtr() const { return &deviceId_; }
    const std::string& clDeviceName() const { return deviceName_; }
    uint64_t clDeviceType() const { return deviceType_; }
    const std::string& clPlatformName() const { return platformName_; }
    cl_context clContext() const { return context_; }
    std::vector<cl_command_queue> clCommandQueues() const { return commandQueues_; }

private:
    void release();

    cl_platform_id platformId_ = nullptr;
    cl_device_id deviceId_ = nullptr;
    std::string platformName_;
    std::string deviceName_;
    uint64_t deviceType_ = 0;
    cl_context context_ = nullptr;
    std::vector<cl_command_queue> commandQueues_;
};

// Small OpenCL helpers of the same back end. Texts are empty and handles null on failure.
std::string getCLPlatformName(cl_platform_id platform);
std::string getCLDeviceName(cl_device_id device);
uint64_t getCLDeviceType(cl_device_id device);
// Passes the code on unchanged: the one place to attach error reporting.
cl_int checkCLError(cl_int error);
cl_kernel createCLKernel(cl_program program, const char* name);
cl_program createCLProgram(const std::string& source, cl_context context);
// The whole file as text; empty when it cannot be read or is larger than 16 MiB.
std::string loadCLKernel(const std::string& path);
