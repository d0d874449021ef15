#pragma once
// The entry point's clearing of other running copies of this program and of the maker's peer
// programs, before the application loop starts. Main thread, before anything else runs.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct QVPeerTerminationEnvironment {
    // Running copies of a bundle identifier: their process identifiers, this process included.
    std::function<std::vector<int>(const std::string& bundleIdentifier)> runningProcesses;
    // Forces one process to end; never asked for this process.
    std::function<void(int processIdentifier)> forceTerminate;
    std::function<void(std::chrono::seconds)> sleep;
    int currentProcess = 0;
};

// The bundle identifiers whose running programs are ended, in order: this program's own, then
// the maker's programs, the display product's secondary app left out when it is to be spared.
std::vector<std::string> QVPeerBundleIdentifiers(const std::string& mainBundleIdentifier, bool spareSecondaryApp);

// Asks every running program of those identifiers other than this process to end, without
// waiting; sleeps one second when at least one was asked. Returns how many were asked.
int QVTerminatePeerApplications(const std::string& mainBundleIdentifier, bool spareSecondaryApp,
                                const QVPeerTerminationEnvironment& environment);

// The same with this system's running programs (Platform::Workspace), the real sleep, and
// DebugDoNotQuitPeerApp read from the standard user defaults.
int QVTerminatePeerApplications();
