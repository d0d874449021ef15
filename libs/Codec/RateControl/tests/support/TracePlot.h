#pragma once
// Draws a simulator CSV trace (LinkSimulator's Result::csv) as a PNG through cairo: capacity and
// each flow's rate and delivered rate above (0 to 1.05 × the largest, bit/s), the bottleneck's
// queueing delay below (0 to 400 ms). No text: fonts would pull in fontconfig's caches.
#include <string>

namespace RateControlSim {

constexpr int kTracePlotWidth = 900;
constexpr int kTracePlotHeight = 560;

// False (with a reason) when the trace has no rows or the file cannot be written.
bool writeTracePng(const std::string& csv, const std::string& path, std::string* error = nullptr);

}  // namespace RateControlSim
