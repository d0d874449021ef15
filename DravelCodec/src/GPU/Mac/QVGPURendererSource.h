#pragma once
// Which GPUs drive displays and can compute: the facts behind the "online GPU". OpenCL alone
// cannot say which device drives a display, so the facts come from a replaceable source.
// The production source (QVOpenCLRendererSource) lists every GPU device of every OpenCL platform,
// online when the device reports itself available and capable of compute when it also has a
// compiler; a machine without an OpenCL GPU (PoCL's CPU device alone) has no online GPU.
// Thread-safe: the shared source may be read and replaced from any thread.
#include <CL/cl.h>

#include <memory>
#include <vector>

struct QVGPURenderer {
    cl_device_id device = nullptr;
    bool online = false;
    bool acceleratedCompute = false;
};

class QVGPURendererSource {
public:
    virtual ~QVGPURendererSource() = default;
    // The renderers in display order.
    virtual std::vector<QVGPURenderer> renderers() const = 0;

    // The source QVDetermineOnlineGPU asks; the OpenCL one unless replaced.
    static std::shared_ptr<const QVGPURendererSource> shared();
    // Replaces the shared source (tests); null restores the OpenCL one.
    static void setShared(std::shared_ptr<const QVGPURendererSource> source);
};

class QVOpenCLRendererSource final : public QVGPURendererSource {
public:
    std::vector<QVGPURenderer> renderers() const override;
};

// A fixed list, for tests and for callers that know their renderers.
class QVFixedRendererSource final : public QVGPURendererSource {
public:
    explicit QVFixedRendererSource(std::vector<QVGPURenderer> renderers) : renderers_(std::move(renderers)) {}
    std::vector<QVGPURenderer> renderers() const override { return renderers_; }

private:
    std::vector<QVGPURenderer> renderers_;
};
