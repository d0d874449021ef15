#include "QVLogThrottle.h"

#include <Platform/Base/Clock.h>

QVLogThrottle::QVLogThrottle(uint64_t burst, std::chrono::nanoseconds interval)
    : burst_(burst > 0 ? burst : 1), interval_(interval) {}

bool QVLogThrottle::admit(uint64_t* suppressed) {
    const auto now = Platform::Clock::shared()->now();
    std::lock_guard guard(lock_);
    if (!started_ || now - windowStart_ >= interval_ || now < windowStart_) {
        started_ = true;
        windowStart_ = now;
        admitted_ = 0;
    }
    if (admitted_ >= burst_) {
        ++heldBack_;
        ++heldBackTotal_;
        return false;
    }
    ++admitted_;
    if (suppressed) *suppressed = heldBack_;
    heldBack_ = 0;
    return true;
}

uint64_t QVLogThrottle::suppressedCount() const {
    std::lock_guard guard(lock_);
    return heldBackTotal_;
}

void QVLogThrottle::emit(uint32_t level, const QVLogSite& site, uint64_t suppressed, const std::string& message) {
    if (suppressed > 0)
        QVLogMessage(level, site.file, site.line, nullptr,
                     QVStringWithFormat("%llu similar lines suppressed", static_cast<unsigned long long>(suppressed)));
    QVLogMessage(level, site.file, site.line, nullptr, message);
}
