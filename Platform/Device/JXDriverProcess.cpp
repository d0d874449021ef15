#include "JXDriverProcess.h"

#include "JXDeviceCore.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>

namespace {

pid_t pidFromMarker(const std::vector<uint32_t>& marker) {
    return marker.empty() || marker[0] == 0 || marker[0] > static_cast<uint32_t>(INT_MAX) ? 0 : static_cast<pid_t>(marker[0]);
}

// Removes what a driver program that is gone left: its marker when it still names pid (a driver
// started meanwhile keeps its own), then its flag and the attributes of the monitors it claims.
void removeLeftovers(JXStateStore& store, pid_t pid) {
    bool ours = false;
    store.updateNumbers(JXRecords::DriverMarker, [&](std::vector<uint32_t>& marker) {
        ours = marker.empty() || pidFromMarker(marker) == pid;
        if (ours) marker.clear();
    });
    if (!ours) return;
    if (const auto flag = store.numbers(JXRecords::Driver); !flag.empty() && flag[0] != 0) store.setNumbers(JXRecords::Driver, {0});
    for (const auto& monitor : store.monitors()) {
        const std::string key = JXRecords::AttributesPrefix + monitor.name;
        if (JXEDIDCarriesDeviceVendor(store.monitorEDID(monitor.name)) && !store.bytes(key).empty()) store.setBytes(key, {});
    }
}

}  // namespace

JXPinnedProcess::JXPinnedProcess(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {
    gone_ = fd_ < 0 && errno == ESRCH;
}

JXPinnedProcess::~JXPinnedProcess() {
    if (fd_ >= 0) ::close(fd_);
}

bool JXPinnedProcess::signal(int number) const { return ::syscall(SYS_pidfd_send_signal, fd_, number, nullptr, 0) == 0; }

bool JXPinnedProcess::waitEnded(std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count())));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

bool JXIsDriverProgram(pid_t pid) {
    if (pid <= 0) return false;
    const std::filesystem::path folder = "/proc/" + std::to_string(pid);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || st.st_uid != ::getuid()) return false;
    // An ended process (a zombie) has no executable; one whose bundle was removed reads
    // "<path> (deleted)".
    std::error_code ec;
    const auto name = std::filesystem::read_symlink(folder / "exe", ec).filename().string();
    return !ec && (name == JXDriverProgramName || name == std::string(JXDriverProgramName) + " (deleted)");
}

bool JXDriverMarkerRuns(uint32_t marker) { return JXIsDriverProgram(pidFromMarker({marker})); }

pid_t JXMarkedDriverProgram(const JXStateStore& store) {
    const pid_t pid = pidFromMarker(store.numbers(JXRecords::DriverMarker));
    return JXIsDriverProgram(pid) ? pid : 0;
}

JXDriverEnd JXEndDriverProgram(JXStateStore& store, std::chrono::milliseconds termBound,
                               std::optional<std::chrono::milliseconds> killBound) {
    const pid_t pid = pidFromMarker(store.numbers(JXRecords::DriverMarker));
    auto outcome = JXDriverEnd::NotRunning;
    if (pid > 0) {
        const JXPinnedProcess process(pid);
        // Checked after pinning: the pidfd holds the process the check saw.
        if (process.valid() && JXIsDriverProgram(pid)) {
            if (process.signal(SIGTERM) && process.waitEnded(termBound)) {
                outcome = JXDriverEnd::Stopped;
            } else if (killBound && process.signal(SIGKILL) && process.waitEnded(*killBound)) {
                outcome = JXDriverEnd::Killed;
            } else if (!process.waitEnded(std::chrono::milliseconds(0))) {
                return JXDriverEnd::Failed;
            }
        }
    }
    removeLeftovers(store, pid);
    return outcome;
}
