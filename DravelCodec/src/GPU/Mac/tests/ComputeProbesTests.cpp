#include "OpenCLTestSupport.h"

#include <DravelGPU/QVComputeProbes.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ComputeModeChoice, Table) {
    constexpr int Auto = QVCodecComputeModeAuto, Metal = QVCodecComputeModeMetal, GPU = QVCodecComputeModeGPUCL,
                  CPU = QVCodecComputeModeCPUCL;
    struct Case {
        int requested, current;
        QVComputeFacts facts;  // metal, gpuCL, cpuCL
        int chosen;
    };
    const Case cases[] = {
        {Auto, Auto, {true, true, true}, Metal},
        {Auto, Auto, {false, true, true}, GPU},
        {Auto, Auto, {false, false, true}, CPU},
        {Auto, GPU, {false, false, false}, GPU},  // nothing usable: the mode stays
        {Metal, Auto, {true, false, false}, Metal},
        {Metal, Auto, {false, false, true}, CPU},
        {GPU, Auto, {true, true, true}, GPU},
        {GPU, Auto, {true, false, true}, Metal},
        {CPU, Auto, {true, true, true}, CPU},
        {CPU, Metal, {false, true, false}, GPU},
        {CPU, Metal, {false, false, false}, Metal},
        {7, Auto, {false, true, true}, GPU},
        {-1, CPU, {false, false, false}, CPU},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QVChooseComputeMode(c.requested, c.current, c.facts), c.chosen)
            << "requested " << c.requested << " current " << c.current << " facts " << c.facts.metal
            << c.facts.gpuCL << c.facts.cpuCL;
    EXPECT_EQ(QVAutoComputeMode(CPU, {false, false, false}), CPU);
}

TEST(ComputeProbes, OnPocl) {
    QVCLDevice records[QVCLDeviceListCapacity];
    int count = 0;
    QV_LIST_CL_DEVICES_OR_SKIP(records, count);
    ScopedRenderers none({});
    const QVComputeFacts facts = QVProbeComputeFacts();
    EXPECT_TRUE(facts.metal) << "the CPU back end runs everywhere";
    EXPECT_EQ(facts.cpuCL, QVCLPickCPU(records, count) >= 0);
    EXPECT_EQ(facts.gpuCL, QVCLPickGPU(records, count) >= 0);
    const int cpu = QVCLPickCPU(records, count);
    ASSERT_GE(cpu, 0);
    EXPECT_EQ(getClCpuInfo(), std::make_pair(std::string(records[cpu].name), std::string(records[cpu].version)));
}

TEST(ComputeProbes, SystemInfoIsNeverEmpty) {
    const auto [model, system] = getSysInfo();
    EXPECT_FALSE(model.empty());
    EXPECT_EQ(system.rfind("Linux ", 0), 0u) << system;
}

}  // namespace

TEST(ComputeProbes, MetalInfoNamesTheProcessorOfTheCpuBackEnd) {
    const auto [name, featureSet] = getMetalGpuInfo();
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(featureSet, "Unknown");
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string all((std::istreambuf_iterator<char>(cpuinfo)), {});
    if (all.find("model name") != std::string::npos) {
        EXPECT_NE(name, "Unknown");
        EXPECT_NE(all.find(name), std::string::npos) << name;
    }
}
