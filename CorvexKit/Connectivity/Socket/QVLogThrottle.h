#pragma once
// Bounds an error line that outside traffic or a burst can repeat per packet or per message: at
// most `burst` lines per interval of the shared monotonic clock. The first line let through after
// some were held back is preceded by "N similar lines suppressed". Any thread.
//
//     throttle.logError("invalid packet size");
//     throttle.logError("Unknown message type: %d", type);
//
// The format must be a literal (outside text goes in as an argument); it is only formatted when
// the line is let through.
#include <CorvexFoundation/QVLog.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

// A log call's literal format and where it is written; made implicitly at the call.
struct QVLogSite {
    template <size_t N>
    // The builtins take the caller's position in a default argument (std::source_location is
    // missing from clang 14 with libstdc++ 12).
    QVLogSite(const char (&literal)[N], const char* callerFile = __builtin_FILE(), int callerLine = __builtin_LINE())
        : format(literal, N - 1), file(callerFile), line(callerLine) {}
    std::string_view format;
    const char* file;
    int line;
};

class QVLogThrottle {
public:
    explicit QVLogThrottle(uint64_t burst = 5, std::chrono::nanoseconds interval = std::chrono::seconds(1));

    // True when the line may be logged now; *suppressed receives how many were held back since
    // the last one let through.
    bool admit(uint64_t* suppressed);
    // Logs the line at level Error when admitted, preceded by the count of lines held back.
    template <class... Args>
    void logError(QVLogSite site, const Args&... args) {
        logAt(1, site, args...);
    }
    // The same at level Info.
    template <class... Args>
    void logInfo(QVLogSite site, const Args&... args) {
        logAt(3, site, args...);
    }
    // The same at level Debug.
    template <class... Args>
    void logDebug(QVLogSite site, const Args&... args) {
        logAt(4, site, args...);
    }
    // Lines held back so far in all.
    uint64_t suppressedCount() const;

private:
    template <class... Args>
    void logAt(uint32_t level, const QVLogSite& site, const Args&... args) {
        uint64_t suppressed = 0;
        if (!admit(&suppressed)) return;
        emit(level, site, suppressed, QVStringWithFormat(site.format, args...));
    }
    static void emit(uint32_t level, const QVLogSite& site, uint64_t suppressed, const std::string& message);

    mutable std::mutex lock_;
    const uint64_t burst_;
    const std::chrono::nanoseconds interval_;
    std::chrono::steady_clock::time_point windowStart_{};
    bool started_ = false;
    uint64_t admitted_ = 0;     // in the current window
    uint64_t heldBack_ = 0;     // since the last line let through
    uint64_t heldBackTotal_ = 0;
};
