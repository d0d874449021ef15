#include "QVVideoSettingCoalescer.h"

#include <utility>

QVVideoSettingCoalescer::QVVideoSettingCoalescer(uint32_t burst, std::chrono::nanoseconds interval)
    : limiter_(burst, interval) {}

bool QVVideoSettingCoalescer::offer(const QVVideoServiceRequest& request, bool* schedule) {
    using Kind = QVVideoServiceRequest::Kind;
    *schedule = false;
    std::lock_guard guard(lock_);
    switch (request.kind) {
        case Kind::setComputeMode:
        case Kind::setEngineVersion:
        case Kind::clientResize:
            break;
        case Kind::clientInit:
        case Kind::start:
            if (!waiting_) return false;
            break;
        default:
            return false;
    }
    if (!waiting_) waiting_ = Batch{};
    Batch& batch = *waiting_;
    switch (request.kind) {
        case Kind::setComputeMode: batch.computeMode = request.value; break;
        case Kind::setEngineVersion: batch.engineVersion = request.value; break;
        case Kind::clientInit: batch.size = request; break;
        case Kind::clientResize: {
            // A resize after an init keeps the init's gamut: both would have run in turn.
            const bool afterInit = batch.size && batch.size->kind == Kind::clientInit;
            const int32_t gamut = afterInit ? batch.size->colorGamut : 0;
            batch.size = request;
            if (afterInit) {
                batch.size->kind = Kind::clientInit;
                batch.size->colorGamut = gamut;
            }
            break;
        }
        case Kind::start: batch.start = true; break;
        default: break;
    }
    // A start behind a restart runs after it; a restart after a start starts capture anew only
    // when the tablet sends another start.
    if (request.kind != Kind::start) batch.start = false;
    *schedule = !std::exchange(scheduled_, true);
    return true;
}

std::optional<QVVideoSettingCoalescer::Batch> QVVideoSettingCoalescer::take(Platform::Clock::TimePoint now,
                                                                            std::chrono::nanoseconds* retryAfter) {
    std::lock_guard guard(lock_);
    *retryAfter = std::chrono::nanoseconds(0);
    if (!waiting_) {
        scheduled_ = false;
        return Batch{};
    }
    if (!limiter_.admit(now)) {
        *retryAfter = limiter_.delayUntilAdmitted(now);
        return std::nullopt;
    }
    scheduled_ = false;
    return std::exchange(waiting_, std::nullopt);
}
