#include "QVGPURendererSource.h"

#include <algorithm>
#include <mutex>

namespace {

// Bounds on what one query asks OpenCL for.
constexpr cl_uint kMaxPlatforms = 16;
constexpr cl_uint kMaxDevices = 64;

struct SharedSlot {
    std::mutex mutex;
    std::shared_ptr<const QVGPURendererSource> source = std::make_shared<QVOpenCLRendererSource>();
};

// Outlives exit-time destructors: a detached capture thread may still ask at exit.
SharedSlot& sharedSlot() {
    static auto* slot = new SharedSlot;
    return *slot;
}

template <typename T>
T deviceInfo(cl_device_id device, cl_device_info what, T fallback) {
    T value{};
    return clGetDeviceInfo(device, what, sizeof value, &value, nullptr) == CL_SUCCESS ? value : fallback;
}

}  // namespace

std::shared_ptr<const QVGPURendererSource> QVGPURendererSource::shared() {
    SharedSlot& slot = sharedSlot();
    std::lock_guard lock(slot.mutex);
    return slot.source;
}

void QVGPURendererSource::setShared(std::shared_ptr<const QVGPURendererSource> source) {
    if (!source) source = std::make_shared<QVOpenCLRendererSource>();
    SharedSlot& slot = sharedSlot();
    std::lock_guard lock(slot.mutex);
    slot.source.swap(source);
}

std::vector<QVGPURenderer> QVOpenCLRendererSource::renderers() const {
    std::vector<QVGPURenderer> result;
    cl_platform_id platforms[kMaxPlatforms];
    cl_uint platformCount = 0;
    if (clGetPlatformIDs(kMaxPlatforms, platforms, &platformCount) != CL_SUCCESS) return result;
    platformCount = std::min(platformCount, kMaxPlatforms);
    for (cl_uint p = 0; p < platformCount; ++p) {
        cl_device_id devices[kMaxDevices];
        cl_uint deviceCount = 0;
        if (clGetDeviceIDs(platforms[p], CL_DEVICE_TYPE_GPU, kMaxDevices, devices, &deviceCount) != CL_SUCCESS)
            continue;
        deviceCount = std::min(deviceCount, kMaxDevices);
        for (cl_uint d = 0; d < deviceCount; ++d) {
            QVGPURenderer r;
            r.device = devices[d];
            r.online = deviceInfo<cl_bool>(devices[d], CL_DEVICE_AVAILABLE, CL_FALSE) == CL_TRUE;
            r.acceleratedCompute = r.online &&
                                   deviceInfo<cl_bool>(devices[d], CL_DEVICE_COMPILER_AVAILABLE, CL_FALSE) == CL_TRUE;
            result.push_back(r);
        }
    }
    return result;
}
