#include "PerformanceProfiler.h"

#include <Platform/Base/Folders.h>

#include "QVFileWriting.h"

PerformanceProfiler::PerformanceProfiler(std::filesystem::path path,
                                         std::initializer_list<std::string_view> names)
    : path_(std::move(path)), seriesCount_(uint32_t(names.size())) {
    series_.reserve(names.size());
    for (std::string_view name : names) {
        if (find(name)) continue;
        series_.emplace_back(std::string(name), std::vector<float>());
        series_.back().second.reserve(kReservedSamples);
    }
}

PerformanceProfiler::~PerformanceProfiler() {
    if (!path_.empty() && !series_.empty()) flushTrace();
}

std::vector<float>* PerformanceProfiler::find(std::string_view name) {
    for (auto& [key, samples] : series_)
        if (key == name) return &samples;
    return nullptr;
}

void PerformanceProfiler::trace(std::string_view name, float value) {
    std::vector<float>* samples = find(name);
    if (!samples) samples = &series_.emplace_back(std::string(name), std::vector<float>()).second;
    samples->push_back(value);
}

void PerformanceProfiler::traceDuration(std::string_view name, std::chrono::nanoseconds duration) {
    trace(name, std::chrono::duration<float, std::milli>(duration).count());
}

std::vector<float> PerformanceProfiler::samples(std::string_view name) const {
    for (const auto& [key, samples] : series_)
        if (key == name) return samples;
    return {};
}

bool PerformanceProfiler::flushTrace() const {
    std::vector<uint8_t> bytes;
    auto put = [&bytes](const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
    };
    put(&seriesCount_, sizeof seriesCount_);
    for (const auto& [name, samples] : series_) {
        const auto n = uint32_t(samples.size());
        put(name.data(), name.size());
        put(&n, sizeof n);
        put(samples.data(), samples.size() * sizeof(float));
    }
    return QVWriteFileAtomically(path_, bytes.data(), bytes.size());
}

std::filesystem::path QVCaptureTracePath() {
    const std::filesystem::path logs = Platform::userLibraryPath(Platform::LibraryFolder::Logs);
    if (logs.empty()) return {};
    return logs / "Quillon" / "dravel_display_trace.bin";
}
