// jx-kextunload: stops the display driver that jx-kextutil started, and waits until its marker
// is down.
//
//   jx-kextunload [-display :N] [<path to NexelView.kext>]
//
// Exits 0 once the driver has stopped, 1 when it was not running or did not stop.
#include <Platform/Device/JXDeviceCore.h>
#include "JXToolSupport.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

constexpr auto kStopLimit = std::chrono::seconds(10);

// Whether pid runs the driver's program: the marker is a record any client may write, so
// nothing else is signalled.
bool isDriverProgram(pid_t pid) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return !ec && exe.filename() == "NexelView";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string displayName = jxTakeDisplayArgument(args);
    if (args.size() > 1) {
        std::fputs("usage: jx-kextunload [-display :N] [<path to NexelView.kext>]\n", stderr);
        return 1;
    }
    auto store = jxOpenStore("jx-kextunload", displayName);
    if (!store) return 1;
    const auto marker = store->numbers(JXRecords::DriverMarker);
    const pid_t pid = marker.empty() ? 0 : static_cast<pid_t>(marker[0]);
    if (pid <= 0 || !isDriverProgram(pid)) {
        std::fputs("jx-kextunload: the driver is not running\n", stderr);
        return 1;
    }
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
    while (!store->numbers(JXRecords::DriverMarker).empty()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fputs("jx-kextunload: the driver did not stop\n", stderr);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}
