#pragma once
// Shared by the OpenCL tests: skipping where the machine has no OpenCL platform at all, and
// replacing the renderer facts for one test.
#include <DravelGPU/QVCLDevice.h>
#include <DravelGPU/QVGPURendererSource.h>

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>
#include <vector>

// Owning handles for contexts and memory objects made in tests.
struct ContextDeleter {
    void operator()(QVCLContext* c) const { QVCLContextFree(c); }
};
using ContextPtr = std::unique_ptr<QVCLContext, ContextDeleter>;

struct MemDeleter {
    void operator()(cl_mem m) const { clReleaseMemObject(m); }
};
using MemPtr = std::unique_ptr<std::remove_pointer_t<cl_mem>, MemDeleter>;

// Lists the devices of the first platform; skips the test when no platform exists.
#define QV_LIST_CL_DEVICES_OR_SKIP(records, count)                                                    \
    do {                                                                                               \
        const int qvListResult = QVCLDeviceList(records, &count);                                      \
        if (qvListResult == -1001 /* CL_PLATFORM_NOT_FOUND_KHR */)                                     \
            GTEST_SKIP() << "No OpenCL platform on this machine (install pocl-opencl-icd)";            \
        ASSERT_EQ(qvListResult, 0);                                                                    \
        ASSERT_GT(count, 0);                                                                           \
    } while (0)

// The given renderers for the life of the object, then the OpenCL source again.
class ScopedRenderers {
public:
    explicit ScopedRenderers(std::vector<QVGPURenderer> renderers) {
        QVGPURendererSource::setShared(std::make_shared<QVFixedRendererSource>(std::move(renderers)));
    }
    ~ScopedRenderers() { QVGPURendererSource::setShared(nullptr); }
    ScopedRenderers(const ScopedRenderers&) = delete;
    ScopedRenderers& operator=(const ScopedRenderers&) = delete;
};
