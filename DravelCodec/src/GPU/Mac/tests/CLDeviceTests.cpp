#include "OpenCLTestSupport.h"

#include <DravelCodec/QVImageHelpers.h>
#include <DravelGPU/OpenCLDevice.h>
#include <DravelGPU/QVComputeProbes.h>
#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

QVCLDevice record(uint64_t type, bool online) {
    QVCLDevice r{};
    r.type = type;
    r.isOnline = online;
    return r;
}

TEST(CLDevicePicks, Table) {
    constexpr uint64_t CPU = CL_DEVICE_TYPE_CPU, GPU = CL_DEVICE_TYPE_GPU, ACC = CL_DEVICE_TYPE_ACCELERATOR;
    struct Case {
        const char* what;
        std::vector<QVCLDevice> records;
        int cpu, online, gpu;
    };
    const Case cases[] = {
        {"empty list", {}, -1, -1, -1},
        {"online GPU after another GPU", {record(GPU, false), record(CPU, false), record(GPU, true)}, 1, 2, 2},
        {"no online GPU: first GPU", {record(ACC, false), record(GPU, false), record(GPU, false)}, -1, -1, 1},
        {"CPU only", {record(CPU | CL_DEVICE_TYPE_DEFAULT, false)}, 0, -1, -1},
        {"type bits combined", {record(ACC, false), record(GPU | CL_DEVICE_TYPE_DEFAULT, false)}, -1, -1, 1},
    };
    for (const Case& c : cases) {
        const int n = int(c.records.size());
        EXPECT_EQ(QVCLPickCPU(c.records.data(), n), c.cpu) << c.what;
        EXPECT_EQ(QVCLPickOnlineGPU(c.records.data(), n), c.online) << c.what;
        EXPECT_EQ(QVCLPickGPU(c.records.data(), n), c.gpu) << c.what;
    }
}

TEST(CLDeviceOnlineGPU, FirstRendererOnlineAndCapableOfCompute) {
    auto* a = reinterpret_cast<cl_device_id>(uintptr_t{0x10});
    auto* b = reinterpret_cast<cl_device_id>(uintptr_t{0x20});
    auto* c = reinterpret_cast<cl_device_id>(uintptr_t{0x30});
    struct Case {
        std::vector<QVGPURenderer> renderers;
        int result;
        cl_device_id device;
    };
    const Case cases[] = {
        {{}, -1, nullptr},
        {{{a, false, true}, {b, true, false}}, -1, nullptr},
        {{{a, false, true}, {b, true, false}, {c, true, true}}, 0, c},
        {{{a, true, true}, {c, true, true}}, 0, a},
    };
    for (const Case& k : cases) {
        ScopedRenderers renderers(k.renderers);
        cl_device_id out = b;
        EXPECT_EQ(QVDetermineOnlineGPU(&out), k.result);
        EXPECT_EQ(out, k.device);
    }
}

TEST(CLDeviceList, PoclDevicesAreListedWithTheirFacts) {
    ScopedRenderers none({});
    QVCLDevice records[QVCLDeviceListCapacity];
    std::memset(records, 0xAB, sizeof records);
    int count = -1;
    QV_LIST_CL_DEVICES_OR_SKIP(records, count);
    ASSERT_LE(count, QVCLDeviceListCapacity);
    for (int i = 0; i < count; ++i) {
        const QVCLDevice& r = records[i];
        EXPECT_NE(r.id, nullptr);
        EXPECT_LT(strnlen(r.name, sizeof r.name), sizeof r.name);
        EXPECT_GT(std::strlen(r.name), 0u);
        EXPECT_EQ(std::string(r.version).rfind("OpenCL ", 0), 0u) << r.version;
        EXPECT_EQ(r.type, getCLDeviceType(r.id));
        EXPECT_EQ(r.name, getCLDeviceName(r.id));
        EXPECT_FALSE(r.isOnline);
    }
    // Without an online GPU: no online record, and the GPU query falls back to the first GPU.
    QVCLDevice found;
    EXPECT_EQ(QVCLDeviceOnlineGPU(&found), -1);
    const int gpu = QVCLPickGPU(records, count);
    ASSERT_EQ(QVCLDeviceGPU(&found), gpu >= 0 ? 0 : -1);
    if (gpu >= 0) {
        EXPECT_EQ(found.id, records[gpu].id);
    }
    EXPECT_EQ(getClGpuInfo(), std::make_pair(std::string("Unknown"), std::string("Unknown")));
}

TEST(CLDeviceList, OnlineDeviceIsMarkedOnceAndPreferred) {
    QVCLDevice records[QVCLDeviceListCapacity];
    int count = 0;
    QV_LIST_CL_DEVICES_OR_SKIP(records, count);
    // Make the last listed device the online one: it wins even when a GPU precedes it.
    const QVCLDevice chosen = records[count - 1];
    auto* other = reinterpret_cast<cl_device_id>(uintptr_t{0x10});
    ScopedRenderers renderers({{other, false, true}, {chosen.id, true, true}});
    ASSERT_EQ(QVCLDeviceList(records, &count), 0);
    int online = 0;
    for (int i = 0; i < count; ++i) online += records[i].isOnline;
    EXPECT_EQ(online, 1);
    EXPECT_TRUE(records[count - 1].isOnline);
    QVCLDevice found;
    ASSERT_EQ(QVCLDeviceOnlineGPU(&found), 0);
    EXPECT_EQ(found.id, chosen.id);
    ASSERT_EQ(QVCLDeviceGPU(&found), 0);
    EXPECT_EQ(found.id, chosen.id);
    EXPECT_EQ(getClGpuInfo(), std::make_pair(std::string(chosen.name), std::string(chosen.version)));
}

}  // namespace
