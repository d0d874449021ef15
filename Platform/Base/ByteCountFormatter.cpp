#include "ByteCountFormatter.h"

#include <array>

namespace Platform {
namespace {

struct Unit {
    const char* name;
    uint64_t bytes;     // bytes in one unit
    unsigned decimals;  // digits after the point before trailing zeros are dropped
    uint64_t step;      // bytes in the last shown digit: bytes / 10^decimals
};

constexpr std::array<Unit, 6> kUnits{{
    {"KB", 1'000ull, 0, 1'000ull},
    {"MB", 1'000'000ull, 1, 100'000ull},
    {"GB", 1'000'000'000ull, 2, 10'000'000ull},
    {"TB", 1'000'000'000'000ull, 2, 10'000'000'000ull},
    {"PB", 1'000'000'000'000'000ull, 2, 10'000'000'000'000ull},
    {"EB", 1'000'000'000'000'000'000ull, 2, 10'000'000'000'000'000ull},
}};

// The magnitude in steps, rounded half up; no overflow: magnitude < 2^63 and step / 2 < 2^63.
uint64_t roundedSteps(uint64_t magnitude, uint64_t step) {
    return magnitude / step + (magnitude % step >= (step + 1) / 2 ? 1 : 0);
}

std::string withDecimals(uint64_t steps, unsigned decimals) {
    std::string digits = std::to_string(steps);
    if (decimals == 0) return digits;
    if (digits.size() <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
    std::string whole = digits.substr(0, digits.size() - decimals);
    std::string fraction = digits.substr(digits.size() - decimals);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return fraction.empty() ? whole : whole + "." + fraction;
}

}  // namespace

std::string ByteCountFormatter::stringFromByteCount(int64_t byteCount) {
    if (byteCount == 0) return "Zero KB";
    const std::string sign = byteCount < 0 ? "-" : "";
    // Two's-complement magnitude: also right for INT64_MIN.
    const uint64_t magnitude = byteCount < 0 ? 0 - static_cast<uint64_t>(byteCount) : static_cast<uint64_t>(byteCount);
    if (magnitude < 1000) return sign + std::to_string(magnitude) + (magnitude == 1 ? " byte" : " bytes");
    for (size_t i = 0; i < kUnits.size(); ++i) {
        const Unit& unit = kUnits[i];
        const uint64_t steps = roundedSteps(magnitude, unit.step);
        const uint64_t limit = 1000 * (unit.bytes / unit.step);  // 1000 units, in steps
        if (steps < limit || i + 1 == kUnits.size())
            return sign + withDecimals(steps, unit.decimals) + " " + unit.name;
    }
    return {};  // not reached: the last unit always answers
}

}  // namespace Platform
