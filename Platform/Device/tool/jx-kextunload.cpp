// jx-kextunload: stops the display driver that jx-kextutil started (SIGTERM, on which it takes
// down what it published), waits until it has ended, and removes anything it left.
//
//   jx-kextunload [-display :N] [<path to NexelView.kext>]
//
// Exits 0 once the driver has stopped, 1 when it was not running or did not stop.
#include <Platform/Device/JXDriverProcess.h>
#include "JXToolSupport.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

constexpr auto kStopLimit = std::chrono::seconds(10);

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
    if (!JXMarkedDriverProgram(*store)) {
        std::fputs("jx-kextunload: the driver is not running\n", stderr);
        return 1;
    }
    switch (JXEndDriverProgram(*store, kStopLimit, std::nullopt)) {
    case JXDriverEnd::Failed:
        std::fputs("jx-kextunload: the driver did not stop\n", stderr);
        return 1;
    case JXDriverEnd::NotRunning:
    case JXDriverEnd::Stopped:
    case JXDriverEnd::Killed:
        break;
    }
    return 0;
}
