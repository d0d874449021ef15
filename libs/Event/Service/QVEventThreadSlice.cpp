#include "QVEventThreadSlice.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace {

// The kernel's struct sched_attr (its first version, 56 bytes); <linux/sched/types.h> clashes
// with the C library's sched_param.
struct SchedAttr {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime;
    uint64_t deadline;
    uint64_t period;
    uint32_t utilMin;
    uint32_t utilMax;
};
static_assert(sizeof(SchedAttr) == 56);

constexpr uint64_t kResetOnFork = 0x01;

bool readAttr(SchedAttr& attr) {
    attr = SchedAttr{};
    return syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) == 0;
}

bool request() {
    SchedAttr attr;
    if (!readAttr(attr)) return false;
    if (attr.policy != SCHED_OTHER && attr.policy != SCHED_BATCH) return false;
    attr.size = sizeof attr;
    // Threads this one starts later keep the usual slice.
    attr.flags = kResetOnFork;
    attr.runtime = uint64_t(std::chrono::nanoseconds(QVEventThreadSlice).count());
    // Nice and policy stay as read.
    return syscall(SYS_sched_setattr, 0, &attr, 0) == 0 && QVCurrentSchedulerSlice() == QVEventThreadSlice;
}

}  // namespace

bool QVRequestShortSchedulerSlice() {
    thread_local const bool taken = request();
    return taken;
}

std::optional<std::chrono::microseconds> QVCurrentSchedulerSlice() {
    SchedAttr attr;
    if (!readAttr(attr) || attr.runtime == 0 || (attr.policy != SCHED_OTHER && attr.policy != SCHED_BATCH))
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(attr.runtime));
}
