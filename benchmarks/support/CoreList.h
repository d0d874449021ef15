#pragma once
// Cores named the way taskset names them ("6", "6,7", "2-5,7"), for benchmarks that place their
// threads themselves.
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

// The cores of the list, or nothing when it names none.
inline std::optional<cpu_set_t> coresFromTaskSetList(const char* list) {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    std::istringstream parts(list ? list : "");
    std::string part;
    while (std::getline(parts, part, ',')) {
        const size_t dash = part.find('-');
        const long first = std::strtol(part.c_str(), nullptr, 10);
        const long last = dash == std::string::npos ? first : std::strtol(part.c_str() + dash + 1, nullptr, 10);
        for (long c = std::max(0L, first); c <= last && c < CPU_SETSIZE; ++c) CPU_SET(int(c), &cores);
    }
    if (CPU_COUNT(&cores) == 0) return std::nullopt;
    return cores;
}
