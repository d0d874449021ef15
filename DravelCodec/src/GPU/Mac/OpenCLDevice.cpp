#include "OpenCLDevice.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace {

// Names are short and kernel sources small; anything larger is not one.
constexpr size_t kMaxNameBytes = 64 * 1024;
constexpr std::streamoff kMaxSourceBytes = 16 << 20;

template <typename Query>
std::string queryText(Query query) {
    size_t size = 0;
    if (query(0, nullptr, &size) != CL_SUCCESS || size == 0 || size > kMaxNameBytes) return {};
    std::string text(size, '\0');
    if (query(size, text.data(), nullptr) != CL_SUCCESS) return {};
    text.resize(strnlen(text.data(), text.size()));
    return text;
}

}  // namespace

std::string getCLPlatformName(cl_platform_id platform) {
    return queryText([platform](size_t size, void* value, size_t* sizeRet) {
        return clGetPlatformInfo(platform, CL_PLATFORM_NAME, size, value, sizeRet);
    });
}

std::string getCLDeviceName(cl_device_id device) {
    return queryText([device](size_t size, void* value, size_t* sizeRet) {
        return clGetDeviceInfo(device, CL_DEVICE_NAME, size, value, sizeRet);
    });
}

uint64_t getCLDeviceType(cl_device_id device) {
    cl_device_type type = 0;
    if (clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof type, &type, nullptr) != CL_SUCCESS) return 0;
    return type;
}

cl_int checkCLError(cl_int error) {
    return error;
}

cl_kernel createCLKernel(cl_program program, const char* name) {
    cl_int error = CL_SUCCESS;
    cl_kernel kernel = clCreateKernel(program, name, &error);
    return checkCLError(error) == CL_SUCCESS ? kernel : nullptr;
}

cl_program createCLProgram(const std::string& source, cl_context context) {
    const char* text = source.c_str();
    const size_t length = source.size();
    cl_int error = CL_SUCCESS;
    cl_program program = clCreateProgramWithSource(context, 1, &text, &length, &error);
    return checkCLError(error) == CL_SUCCESS ? program : nullptr;
}

std::string loadCLKernel(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || size > kMaxSourceBytes) return {};
    in.seekg(0);
    std::string text(std::istreambuf_iterator<char>(in), {});
    return in.bad() ? std::string() : text;
}

OpenCLDevice::OpenCLDevice(cl_platform_id platform, cl_device_id device)
    : platformId_(platform),
      deviceId_(device),
      platformName_(getCLPlatformName(platform)),
      deviceName_(getCLDeviceName(device)),
      deviceType_(getCLDeviceType(device)),
      commandQueues_(1, nullptr) {}

OpenCLDevice::~OpenCLDevice() {
    release();
}

OpenCLDevice::OpenCLDevice(OpenCLDevice&& other) noexcept {
    *this = std::move(other);
}

OpenCLDevice& OpenCLDevice::operator=(OpenCLDevice&& other) noexcept {
    if (this != &other) {
        release();
        platformId_ = std::exchange(other.platformId_, nullptr);
        deviceId_ = std::exchange(other.deviceId_, nullptr);
        platformName_ = std::move(other.platformName_);
        deviceName_ = std::move(other.deviceName_);
        deviceType_ = std::exchange(other.deviceType_, 0);
        context_ = std::exchange(other.context_, nullptr);
        commandQueues_ = std::move(other.commandQueues_);
        other.commandQueues_.clear();
    }
    return *this;
}

void OpenCLDevice::release() {
    for (cl_command_queue& queue : commandQueues_) {
        if (queue) clReleaseCommandQueue(queue);
        queue = nullptr;
    }
    if (context_) clReleaseContext(context_);
    context_ = nullptr;
}

cl_int OpenCLDevice::makeCLContextAndQueue() {
    if (!deviceId_) return checkCLError(CL_INVALID_DEVICE);
    release();
    if (commandQueues_.empty()) commandQueues_.resize(1, nullptr);
    const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM, cl_context_properties(platformId_), 0};
    cl_int error = CL_SUCCESS;
    context_ = clCreateContext(properties, 1, &deviceId_, nullptr, nullptr, &error);
    if (checkCLError(error) != CL_SUCCESS) {
        context_ = nullptr;
        return error;
    }
    commandQueues_[0] = clCreateCommandQueue(context_, deviceId_, 0, &error);
    if (checkCLError(error) != CL_SUCCESS) commandQueues_[0] = nullptr;
    return error;
}
