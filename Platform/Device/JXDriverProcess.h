#pragma once
// The display driver's program as a process. Its marker record holds its pid, but any client of
// the X server may write that record, so a pid is taken for the driver only when this user's
// process behind it runs the program "NexelView" (also after its bundle was removed while it
// runs). Processes are signalled through a pidfd, so a pid reused in between is never signalled.
// Thread-safe.
#include <Platform/Device/JXStateStore.h>

#include <chrono>
#include <optional>
#include <sys/types.h>

inline constexpr const char* JXDriverProgramName = "NexelView";

// A process pinned by a pidfd: signals reach the process it was opened on or none.
class JXPinnedProcess {
public:
    explicit JXPinnedProcess(pid_t pid);
    ~JXPinnedProcess();
    JXPinnedProcess(const JXPinnedProcess&) = delete;
    JXPinnedProcess& operator=(const JXPinnedProcess&) = delete;

    bool valid() const { return fd_ >= 0; }
    // No such process when it was pinned: it had already ended.
    bool gone() const { return gone_; }
    bool signal(int number) const;
    // Whether the process ended within bound (a pidfd turns readable when it does); when not
    // valid, false after waiting the bound.
    bool waitEnded(std::chrono::milliseconds bound) const;

private:
    int fd_;
    bool gone_ = false;
};

// Whether pid is a running (not ended) process of this user running the driver's program.
bool JXIsDriverProgram(pid_t pid);
// Whether a marker's number names a running driver program.
bool JXDriverMarkerRuns(uint32_t marker);
// The pid the store's marker names when it runs the driver's program, else 0.
pid_t JXMarkedDriverProgram(const JXStateStore& store);

enum class JXDriverEnd {
    NotRunning,  // no driver program was marked; leftovers of one that is gone were removed
    Stopped,     // it ended on SIGTERM
    Killed,      // it ignored SIGTERM and was killed
    Failed,      // it still runs
};

// Ends the marked driver program: SIGTERM, on which it withdraws what it published, then, when
// killBound is given and it has not ended within termBound, SIGKILL and up to killBound more.
// Once it is gone, what it left behind is removed: its marker, its flag and the attributes of
// the monitors it claims (those carrying the device's vendor).
JXDriverEnd JXEndDriverProgram(JXStateStore& store, std::chrono::milliseconds termBound,
                               std::optional<std::chrono::milliseconds> killBound);
