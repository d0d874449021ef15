#pragma once
// Which compute mode the capture engines can use, and the GPUs described as text.
// Every function queries afresh, keeps no state and may be called from any thread.
//
// On this platform the CPU back end plays the part of the Metal back end: it runs wherever the
// process runs, so the "Metal" mode is always usable. The OpenCL modes need an OpenCL device:
// a GPU (the online one, else the first listed) or a CPU device (PoCL).
#include <string>
#include <utility>

// QVCodecComputeMode values.
inline constexpr int QVCodecComputeModeAuto = 0;
inline constexpr int QVCodecComputeModeMetal = 1;  // the CPU back end here
inline constexpr int QVCodecComputeModeGPUCL = 2;
inline constexpr int QVCodecComputeModeCPUCL = 3;

bool canUseMetal();
bool canUseGPUCL();
bool canUseCPUCL();

// The three probes' answers, so the choice below can be made on injected facts.
struct QVComputeFacts {
    bool metal = false;
    bool gpuCL = false;
    bool cpuCL = false;
};
QVComputeFacts QVProbeComputeFacts();

// The compute mode of the capture engine made last in this process (QVCodecComputeModeAuto
// before any): the back end the screen is really differenced with.
int QVComputeModeInUse();
void QVComputeModeSetInUse(int mode);
// Whether the mode runs on a graphics processor: only OpenCL on a GPU device here, the Metal mode
// being the CPU back end.
bool QVComputeModeUsesGPU(int mode);

// Automatic choice: Metal, else OpenCL on the GPU, else OpenCL on the CPU; when none can be
// used, current is kept.
int QVAutoComputeMode(int current, const QVComputeFacts& facts);
// A requested mode that can be used is taken; anything else (0, unknown, or unusable) is the
// automatic choice.
int QVChooseComputeMode(int requested, int current, const QVComputeFacts& facts);

// (name, version) of the online GPU's OpenCL device; ("Unknown", "Unknown") without one.
std::pair<std::string, std::string> getClGpuInfo();
// (name, version) of the first OpenCL CPU device; ("Unknown", "Unknown") without one.
std::pair<std::string, std::string> getClCpuInfo();
// (name, feature set) of the device behind the Metal mode for any screen: on this platform the
// CPU back end, so the processor's model name ("Unknown" when it cannot be read) and "Unknown",
// there being no Metal feature sets.
std::pair<std::string, std::string> getMetalGpuInfo();
// (machine model, system version): the firmware's product name and the kernel's name and
// release ("Linux 6.1.0-…"); "Unknown" for what cannot be read.
std::pair<std::string, std::string> getSysInfo();
