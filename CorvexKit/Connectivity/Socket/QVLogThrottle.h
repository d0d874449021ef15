#pragma once
// Bounds an error line that outside traffic or a burst can repeat per packet or per message: at
// most `burst` lines per interval of the shared monotonic clock. The first line let through after
// some were held back is preceded by a count of them. Any thread.
#include <CorvexFoundation/QVLog.h>

#include <chrono>
#include <cstdint>
#include <mutex>

class QVLogThrottle {
public:
    explicit QVLogThrottle(uint64_t burst = 5, std::chrono::nanoseconds interval = std::chrono::seconds(1));

    // True when the line may be logged now; *suppressed receives how many were held back since
    // the last one let through.
    bool admit(uint64_t* suppressed);
    // Lines held back so far in all.
    uint64_t suppressedCount() const;

private:
    mutable std::mutex lock_;
    const uint64_t burst_;
    const std::chrono::nanoseconds interval_;
    std::chrono::steady_clock::time_point windowStart_{};
    bool started_ = false;
    uint64_t admitted_ = 0;     // in the current window
    uint64_t heldBack_ = 0;     // since the last line let through
    uint64_t heldBackTotal_ = 0;
};

#define QVLogErrorThrottled(throttle, fmt, ...)                                            \
    do {                                                                                    \
        uint64_t qvSuppressed = 0;                                                          \
        if ((throttle).admit(&qvSuppressed)) {                                              \
            if (qvSuppressed > 0) QVLogError("%llu similar lines suppressed",              \
                                             static_cast<unsigned long long>(qvSuppressed)); \
            QVLogError(fmt __VA_OPT__(, ) __VA_ARGS__);                                     \
        }                                                                                   \
    } while (0)
