// NexelView: the display driver's program inside "NexelView.kext". Attaches to the monitors of
// the X server ($DISPLAY, or -display :N) until it is sent SIGTERM, SIGINT or SIGHUP, then takes
// down what it published, its flag and its marker. It ends as well when it loses the server, and
// refuses to start while another driver runs on the same server.
#include "../Host/NexelViewDriverHost.h"

#include <Platform/Device/JXX11StateStore.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
std::atomic<bool> gServerLost{false};
}  // namespace

int main(int argc, char** argv) {
    std::string displayName = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    if (argc == 3 && std::string(argv[1]) == "-display") {
        displayName = argv[2];
    } else if (argc != 1) {
        std::fputs("usage: NexelView [-display :N]\n", stderr);
        return 2;
    }
    // The signals that end it are taken by sigwait, on every thread the program starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto store = JXX11StateStore::open(displayName);
    if (!store) {
        std::fprintf(stderr, "NexelView: cannot reach the X server \"%s\" with RandR 1.5\n", displayName.c_str());
        return 1;
    }
    // A lost server ends the program like a hang-up, through the same wait.
    store->setConnectionLostHandler([] {
        gServerLost = true;
        kill(getpid(), SIGHUP);
    });
    NexelViewDriverHost host(store, static_cast<uint32_t>(getpid()));
    switch (host.start()) {
    case NexelViewDriverHost::Start::Started:
        break;
    case NexelViewDriverHost::Start::AnotherRuns:
        std::fprintf(stderr, "NexelView: the driver already runs on \"%s\" (pid %u)\n", displayName.c_str(),
                     host.runningDriver());
        return 3;
    case NexelViewDriverHost::Start::Refused:
        std::fputs("NexelView: the X server refused the driver's marker\n", stderr);
        return 1;
    }
    int signal = 0;
    sigwait(&signals, &signal);
    host.stop();
    if (gServerLost) {
        std::fprintf(stderr, "NexelView: lost the X server \"%s\"\n", displayName.c_str());
        return 1;
    }
    return 0;
}
