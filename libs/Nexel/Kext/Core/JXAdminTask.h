#pragma once
// Runs a tool and collects its standard output. Spawned directly (an argument vector, no
// shell); the caller's run loop keeps turning while the tool runs (polled every 1/30 s). The
// driver installs per user here, so no administrator rights are asked for: the authorization is
// a plain token kept for the call's shape.
//
// Success is the tool exiting with status 0; a tool ended by a signal is a failure. Output is
// kept up to JXAdminTaskMaxOutputBytes. Blocks the calling thread.
#include <Platform/Base/QVError.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

inline constexpr size_t JXAdminTaskMaxOutputBytes = 1 << 20;

struct JXAuthorization {};

struct JXAdminTaskResult {
    bool success = false;
    std::optional<std::string> outputString;  // none when the tool did not run
    static JXAdminTaskResult resultWithSuccessOutputString(bool success, std::optional<std::string> output) {
        return {success, std::move(output)};
    }
};

// Runs one tool: path, arguments, exit-code out-value (left alone when it did not exit), error.
using JXAdminTaskRunner = std::function<JXAdminTaskResult(const std::string& path, const std::vector<std::string>& arguments,
                                                          int* exitCode, QVError* error)>;

class JXAdminTask {
public:
    static JXAdminTaskResult runProcessAtLaunchPathWithArgumentsAuthorizationExitCodeError(
        const std::string& launchPath, const std::vector<std::string>& arguments, const JXAuthorization& authorization,
        int* exitCode, QVError* error = nullptr);
    // The runner above, for JXKext.
    static JXAdminTaskRunner processRunner();
};
