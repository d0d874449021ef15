#pragma once
// The display driver's controller: installs, removes, loads and unloads the driver bundle with
// the tools of the simulated system, and reports its state. The driver installs per user
// (install path under $XDG_DATA_HOME/NexelKit/Extensions), so the rights step only proves a tool
// runs. "Loaded" means the driver's marker is up, "running" the framework's driver flag. The
// user's approval is read from the simulated policy database with the sqlite3 tool.
//
// One shared controller (sharedInstance) on the standard settings; tests make their own with
// a scripted runner. Operations are synchronous and block the caller while a tool runs, one at a
// time: everything that changes the driver (the menus, the HiDPI switch's coordinator, the
// removal) runs on this controller's queue through performInBackground, so copy, removal and
// load tools never interleave. The state queries (installed, loaded, running) and the approval
// query (hasUserUnblockedKext, a read of the policy) may be asked from any thread.
#include <Nexel/JXAdminTask.h>

#include <Platform/Base/SerialQueue.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct JXKextSettings {
    std::string installPath;       // the installed bundle
    std::string driverResource;    // the bundle shipped with the program
    std::string bundleIdentifier;  // the driver's own identifier
    std::string teamIdentifier;    // ten characters A–Z, 0–9
    std::string policyDatabase;    // the simulated system's policy database
    std::string loadTool = "jx-kextutil";      // the system's load and unload tools
    std::string unloadTool = "jx-kextunload";
    std::function<bool()> isInstalled;  // default: a file exists at installPath
    std::function<bool()> isLoaded;     // the driver's marker is up
    std::function<bool()> isRunning;    // the framework's driver flag
    // Ends the driver program where unloading it failed, and removes what it left; true once it
    // no longer runs. Default: SIGTERM to the program its marker names, SIGKILL when it has not
    // ended within 2 s (JXEndDriverProgram).
    std::function<bool()> endDriver;

    // The per-user install path, the driver inside the main bundle's resources, the identifier
    // the build gives the driver, and the system's tools beside the program or on $PATH.
    static JXKextSettings standard();
};

class JXKext {
public:
    static JXKext& sharedInstance();
    JXKext(JXKextSettings settings, JXAdminTaskRunner runner);

    bool acquireAdminAuthorization();
    bool installKext();
    bool uninstallKext();
    bool loadKext();
    bool unloadKext();
    // The driver is a program of this session: ending it finishes a removal whose unload failed,
    // where a kernel driver needs a restart. True when the driver is no longer loaded.
    bool endDriverProgram();
    bool wasKextLoadBlockedBySystem() const { return kextLoadBlockedBySystem_; }
    bool systemRequiresReboot() const { return systemRequiresReboot_; }
    bool hasUserUnblockedKext();
    bool isKextInstalled() const;
    bool isKextLoaded() const;
    bool isDriverRunning() const;

    const JXKextSettings& settings() const { return settings_; }

    // Runs work with this controller on its serial queue ("JXKext"), after the work queued
    // before, then `then` (when given) on the main run loop. Any thread.
    void performInBackground(std::function<void(JXKext&)> work, std::function<void()> then = {});

private:
    // Runs a tool; on failure logs `failure` followed by the error.
    JXAdminTaskResult run(const std::string& path, const std::vector<std::string>& arguments, int* exitCode,
                          const char* failure);

    JXKextSettings settings_;
    JXAdminTaskRunner runner_;
    std::atomic<bool> kextLoadBlockedBySystem_{false};
    std::atomic<bool> systemRequiresReboot_{false};
    std::mutex queueMutex_;
    std::shared_ptr<Platform::SerialQueue> queue_;  // made on first use; drained before the rest goes
};

// The team identifier's form: exactly ten characters of A–Z and 0–9.
bool JXKextIsValidTeamIdentifier(const std::string& team);
