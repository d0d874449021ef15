#pragma once
// The automated-test flags of the process arguments: "-fullscreen", "-computeMode <value>" and
// "-dravelEngine <value>". Each argument is compared exactly (case-sensitive); a flag's value is
// the argument after its first occurrence. A recognised value gives its number and a line for
// standard output; any other value gives 0 and no line; a flag with no argument after it is
// ignored. Pure; any thread.
#include <optional>
#include <string>
#include <vector>

struct QVLaunchArguments {
    bool fullscreen = false;
    std::optional<int> computeMode;          // 0 auto, 1 metal, 2 clGPU, 3 clCPU
    std::optional<int> dravelEngineVersion;  // 0 auto, 1 v2, 2 v3
    std::vector<std::string> printedLines;   // in the order the flags are applied
    // "-printPairingCode": for a terminal where nobody follows the windows: boot without waiting
    // for the onboarding, and print the manual-pairing code to standard output once available.
    bool printPairingCode = false;

    // arguments: argv, the program name included (a flag never matches it).
    static QVLaunchArguments parse(const std::vector<std::string>& arguments);
};
