#pragma once
// The tablet's messages that restart the stream (resize, compute mode, engine version), coalesced
// between the receive thread and the main queue: per kind only the latest waits, one main-queue
// call applies everything waiting, and such applications run at most `burst` at once, then one
// per `interval` (what arrives meanwhile waits and merges). While something waits, a client init
// and a start message join it, so the tablet's order is kept: the size is the latest of the
// inits and resizes (with the latest init's gamut), and a start runs after the restart.
//
// Thread-safe: offer on the receive thread, take on the main queue; times come from the caller.
#include <Codec/QVVideoServiceMessage.h>

#include <CorvexKit/QVRateLimiter.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

class QVVideoSettingCoalescer {
public:
    // What waited, to be applied in this order: settings, then the size (its request's kind is
    // clientInit when an init was among them), then a start.
    struct Batch {
        std::optional<int32_t> computeMode;
        std::optional<int32_t> engineVersion;
        std::optional<QVVideoServiceRequest> size;
        bool start = false;
    };

    QVVideoSettingCoalescer(uint32_t burst, std::chrono::nanoseconds interval);

    // Keeps the request when it is a restarting kind, or a client init or start while something
    // waits; false when the caller acts on it as usual. *schedule is set when the caller must
    // queue a take on the main queue (the first request of a batch).
    bool offer(const QVVideoServiceRequest& request, bool* schedule);
    // Everything waiting, taken; none, with *retryAfter, while the rate limit holds it back (the
    // caller takes again after that delay).
    std::optional<Batch> take(Platform::Clock::TimePoint now, std::chrono::nanoseconds* retryAfter);

private:
    std::mutex lock_;
    std::optional<Batch> waiting_;
    bool scheduled_ = false;
    QVRateLimiter limiter_;
};
