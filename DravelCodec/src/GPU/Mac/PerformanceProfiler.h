#pragma once
// Per-frame phase timings of a capture engine, written to a binary trace file.
// Owned by one engine and used by one thread at a time (no lock). The profiler reads no clock:
// the engine measures each phase on its clock and traces the duration.
//
// Trace file, in the machine's byte order: u32 seriesCount, then per series its name's bytes
// (no length, no terminator), u32 n and n f32 samples in the order traced. Series appear in the
// order they were first named: the counted construction names first, so a reader that stops
// after seriesCount blocks still finds all of them; names first traced later follow.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class PerformanceProfiler {
public:
    // Room reserved per series: ten minutes at 60 frames per second.
    static constexpr size_t kReservedSamples = 36000;

    // An empty path writes nothing.
    PerformanceProfiler(std::filesystem::path path, std::initializer_list<std::string_view> names);
    ~PerformanceProfiler();
    PerformanceProfiler(const PerformanceProfiler&) = delete;
    PerformanceProfiler& operator=(const PerformanceProfiler&) = delete;

    // Appends value to the named series, creating the series when the name is new (seriesCount
    // still counts only the names given at construction).
    void trace(std::string_view name, float value);
    // Traces a duration in milliseconds.
    void traceDuration(std::string_view name, std::chrono::nanoseconds duration);
    // Replaces the file at path with the current samples (QVWriteFileAtomically). False when it
    // was not written.
    bool flushTrace() const;

    const std::filesystem::path& path() const { return path_; }
    uint32_t seriesCount() const { return seriesCount_; }
    // The samples of a series; empty for an unknown name.
    std::vector<float> samples(std::string_view name) const;

private:
    std::vector<float>* find(std::string_view name);

    std::filesystem::path path_;
    uint32_t seriesCount_;
    std::vector<std::pair<std::string, std::vector<float>>> series_;
};

// Where the capture engines keep their trace: "dravel_display_trace.bin" in the product's
// folder of the user's Logs folder; empty when there is no Logs folder.
std::filesystem::path QVCaptureTracePath();
