#include "QVRateLimiter.h"

#include <algorithm>

QVRateLimiter::QVRateLimiter(uint32_t burst, std::chrono::nanoseconds interval)
    : burst_(burst), interval_(interval), tokens_(burst) {}

void QVRateLimiter::refill(Platform::Clock::TimePoint now) {
    if (!started_) {
        started_ = true;
        counted_ = now;
        return;
    }
    if (now <= counted_) return;
    const int64_t earned = interval_.count() > 0 ? (now - counted_) / interval_ : burst_;
    if (earned <= 0) return;
    tokens_ = std::min(burst_, tokens_ + earned);
    // A full bucket saves nothing up; otherwise the part of an interval already run still counts.
    counted_ = tokens_ == burst_ ? now : counted_ + earned * interval_;
}

bool QVRateLimiter::admit(Platform::Clock::TimePoint now) {
    refill(now);
    if (tokens_ == 0) return false;
    --tokens_;
    return true;
}

std::chrono::nanoseconds QVRateLimiter::delayUntilAdmitted(Platform::Clock::TimePoint now) {
    refill(now);
    if (tokens_ > 0 || burst_ == 0) return std::chrono::nanoseconds(0);
    return std::max(std::chrono::nanoseconds(0), counted_ + interval_ - now);
}
