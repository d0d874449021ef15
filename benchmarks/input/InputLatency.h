#pragma once
// What the input benchmarks share: the process pinned to one core (QV_INPUT_BENCH_CORE, or the
// first this process may run on) and the latency counters of a run's samples (microseconds).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace input_bench {

inline int benchCore() {
    if (const char* core = std::getenv("QV_INPUT_BENCH_CORE")) return std::atoi(core);
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) return c;
    return 0;
}

// Every thread of this process onto one core; threads made later inherit it from their makers.
inline void pinProcessToCore(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.') sched_setaffinity(pid_t(std::atoi(entry->d_name)), sizeof set, &set);
        closedir(tasks);
    }
}

inline void report(benchmark::State& state, std::vector<double> samples) {
    if (samples.empty()) return state.SkipWithError("no samples");
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[std::min(samples.size() - 1, size_t(q * double(samples.size())))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = samples.back();
    state.counters["events"] = double(samples.size());
}

}  // namespace input_bench
