#include "QVMeterCore.h"

#include <algorithm>

namespace {

// Larger tiles are charged as this many bytes: keeps the budget far from overflow (a real tile is
// at most a few hundred kilobytes).
constexpr int64_t kMaxChargedBytes = int64_t(1) << 40;

}  // namespace

int64_t QVMeterCore::pacedBytesPerSecond(int64_t bytesPerSecond) {
    return std::max(bytesPerSecond, kMinBytesPerSecond);
}

int64_t QVMeterCore::maxBytesPerInterval(int64_t bytesPerSecond) {
    return pacedBytesPerSecond(bytesPerSecond) / kIntervalsPerSecond;
}

int64_t QVMeterCore::manualBytesPerSecond(int64_t kilobytesPerSecond) {
    // Outside these bounds the product would overflow; inside them it cannot.
    if (kilobytesPerSecond > kMaxManualBytesPerSecond / 1000) return kMaxManualBytesPerSecond;
    if (kilobytesPerSecond <= kMinBytesPerSecond / 1000) return kMinBytesPerSecond;
    return std::clamp(kilobytesPerSecond * 1000, kMinBytesPerSecond, kMaxManualBytesPerSecond);
}

QVMeterCore::QVMeterCore(TimePoint start, int64_t bytesPerSecond)
    : intervalStart_(start), budget_(maxBytesPerInterval(bytesPerSecond)) {}

void QVMeterCore::advanceIntervals(TimePoint now, int64_t maxBytes) {
    if (now - intervalStart_ < kIntervalLength) return;
    const int64_t elapsed = (now - intervalStart_) / kIntervalLength;  // whole intervals, >= 1
    intervalStart_ += elapsed * kIntervalLength;
    if (budget_ > 0) {
        // What a held tile could not use goes to the tile itself; without a waiting tile the rest
        // of the budget is dropped, so an idle meter never saves up a burst.
        budget_ = maxBytes + (holding_ ? std::min(budget_, maxBytes) : 0);
        return;
    }
    // Each elapsed interval but the new one repays the debt; the new one brings a fresh budget.
    int64_t debt = -budget_;
    const int64_t repaying = elapsed - 1;
    debt = repaying >= debt / maxBytes + 1 ? 0 : debt - repaying * maxBytes;
    budget_ = maxBytes - std::max<int64_t>(debt, 0);
}

QVMeterCore::Decision QVMeterCore::step(TimePoint now, uint64_t tileBytes, int64_t bytesPerSecond) {
    const int64_t maxBytes = maxBytesPerInterval(bytesPerSecond);
    advanceIntervals(now, maxBytes);
    const int64_t size = static_cast<int64_t>(std::min<uint64_t>(tileBytes, kMaxChargedBytes));
    if (budget_ > size || (size >= maxBytes && budget_ > 0)) {
        budget_ -= size;
        holding_ = false;
        return {true, {}};
    }
    holding_ = true;
    const auto left = intervalStart_ + kIntervalLength - now;
    return {false, std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(left, TimePoint::duration(1)))};
}
