#include "QVComputeProbes.h"

#include "QVCLDevice.h"

#include <atomic>
#include <fstream>
#include <sys/utsname.h>

namespace {

const char* const kUnknown = "Unknown";

std::pair<std::string, std::string> describe(int (*find)(QVCLDevice*)) {
    QVCLDevice device;
    if (find(&device) != 0) return {kUnknown, kUnknown};
    return {device.name, device.version};
}

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

bool canUseMetal() {
    return true;
}

bool canUseGPUCL() {
    return QVCLDeviceGPU(nullptr) == 0;
}

bool canUseCPUCL() {
    return QVCLDeviceCPU(nullptr) == 0;
}

QVComputeFacts QVProbeComputeFacts() {
    return {canUseMetal(), canUseGPUCL(), canUseCPUCL()};
}

namespace {
std::atomic<int> gComputeModeInUse{QVCodecComputeModeAuto};
}  // namespace

int QVComputeModeInUse() {
    return gComputeModeInUse.load();
}

void QVComputeModeSetInUse(int mode) {
    gComputeModeInUse.store(mode);
}

bool QVComputeModeUsesGPU(int mode) {
    return mode == QVCodecComputeModeGPUCL;
}

int QVAutoComputeMode(int current, const QVComputeFacts& facts) {
    if (facts.metal) return QVCodecComputeModeMetal;
    if (facts.gpuCL) return QVCodecComputeModeGPUCL;
    if (facts.cpuCL) return QVCodecComputeModeCPUCL;
    return current;
}

int QVChooseComputeMode(int requested, int current, const QVComputeFacts& facts) {
    if (requested == QVCodecComputeModeCPUCL && facts.cpuCL) return QVCodecComputeModeCPUCL;
    if (requested == QVCodecComputeModeGPUCL && facts.gpuCL) return QVCodecComputeModeGPUCL;
    if (requested == QVCodecComputeModeMetal && facts.metal) return QVCodecComputeModeMetal;
    return QVAutoComputeMode(current, facts);
}

std::pair<std::string, std::string> getClGpuInfo() {
    return describe(QVCLDeviceOnlineGPU);
}

std::pair<std::string, std::string> getClCpuInfo() {
    return describe(QVCLDeviceCPU);
}

std::pair<std::string, std::string> getMetalGpuInfo() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos || trimmed(line.substr(0, colon)) != "model name") continue;
        const std::string model = trimmed(line.substr(colon + 1));
        if (!model.empty()) return {model, kUnknown};
    }
    return {kUnknown, kUnknown};
}

std::pair<std::string, std::string> getSysInfo() {
    std::string model;
    std::ifstream in("/sys/class/dmi/id/product_name");
    std::getline(in, model);
    model = trimmed(model);
    std::string system;
    struct utsname names {};
    if (uname(&names) == 0) system = trimmed(std::string(names.sysname) + " " + names.release);
    return {model.empty() ? kUnknown : model, system.empty() ? kUnknown : system};
}
