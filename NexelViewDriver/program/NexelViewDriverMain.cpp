// NexelView: the display driver's program inside "NexelView.kext". Attaches to the monitors of
// the X server ($DISPLAY, or -display :N) until it is sent SIGTERM, SIGINT or SIGHUP, then takes
// down what it published, its flag and its marker.
#include "../Host/NexelViewDriverHost.h"

#include <Platform/Device/JXX11StateStore.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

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
    NexelViewDriverHost host(store, static_cast<uint32_t>(getpid()));
    if (!host.start()) {
        std::fputs("NexelView: the X server refused the driver's marker\n", stderr);
        return 1;
    }
    int signal = 0;
    sigwait(&signals, &signal);
    host.stop();
    return 0;
}
