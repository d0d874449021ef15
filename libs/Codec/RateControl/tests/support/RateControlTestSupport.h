#pragma once
// Small helpers shared by the rate-control tests.
#include <CorvexFoundation/QVCrashReporterLog.h>
#include <RateControl/QVRateControlAlgorithmDataSource.h>

#include <algorithm>
#include <atomic>
#include <string>

// Bounds the test sets directly.
class TestDataSource final : public QVRateControlAlgorithmDataSource {
public:
    TestDataSource(int64_t min = 0, int64_t max = 0) : min_(min), max_(max) {}
    int64_t minThroughput() const override { return min_.load(); }
    int64_t maxThroughput() const override { return max_.load(); }
    void set(int64_t min, int64_t max) { min_.store(min), max_.store(max); }

private:
    std::atomic<int64_t> min_, max_;
};

// How many lines of the process log (as kept for the crash reporter) end with text.
inline size_t logLinesEndingWith(const std::string& text) {
    const auto lines = QVCrashReporterLogLines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0;
    }));
}
