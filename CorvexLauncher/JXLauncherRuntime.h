#pragma once
// The launcher agent's runtime: when the display device is plugged, starts the main program
// hidden and inactive unless the launcher is switched off or one of the maker's programs runs,
// and plays a short sound on plug and unplug unless sounds are off. Settings are read from the
// launcher preferences at each event.
//
// A process-wide singleton (sharedLauncher) observing JXManagerRemote; tests make their own with
// an environment. Everything runs on the main thread.
#include <Platform/Device/JXManager.h>
#include <Platform/Device/JXLauncherPreferences.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The launch's options (hide, asynchronous, without activation) in the launched program's
// environment, and its "source".
inline constexpr const char* JXLauncherOptionsVariable = "QV_LAUNCH_OPTIONS";
inline constexpr unsigned JXLauncherLaunchOptions = 0x110200;
inline constexpr const char* JXLauncherSourceVariable = "source";

struct JXLauncherEnvironment {
    // The maker's programs running now, as text for the log; empty when none.
    std::function<std::vector<std::string>()> corvexAppsRunning;
    // The programs running with a bundle identifier, as text for the log.
    std::function<std::vector<std::string>(const std::string&)> appsWithBundleIdentifier;
    // Starts the program detached with the extra environment variables.
    std::function<bool(const std::string& path, const std::vector<std::pair<std::string, std::string>>& environment)> launch;
    std::function<void(const std::string& soundName)> playSound;
    std::function<JXLauncherPreferences&()> preferences;

    static JXLauncherEnvironment standard();
};

class JXLauncherRuntime final : public JXManagerObserver, public std::enable_shared_from_this<JXLauncherRuntime> {
public:
    static std::shared_ptr<JXLauncherRuntime> sharedLauncher();
    // Made and registered with JXManagerRemote.
    static std::shared_ptr<JXLauncherRuntime> runtimeWithEnvironment(JXLauncherEnvironment environment);
    explicit JXLauncherRuntime(JXLauncherEnvironment environment) : environment_(std::move(environment)) {}

    void nexelManagerDeviceDidPlug(JXManager& manager, const std::shared_ptr<JXDeviceProxy>& device) override;
    void nexelManagerDeviceDidUnplug(JXManager& manager, const std::shared_ptr<JXDeviceProxy>& device) override;
    void nexelManagerCriticalError(JXManager& manager, const QVError& error) override;

    void launch();

private:
    JXLauncherEnvironment environment_;
};

// Ends the other running copies of this program (by the main bundle's identifier); true when
// there were any.
bool JXLauncherEndOtherCopies();
// Starts a regular executable file detached (new session), with this process's environment plus
// the given variables; false for anything else.
bool JXLauncherSpawnDetached(const std::string& path, const std::vector<std::pair<std::string, std::string>>& variables);
