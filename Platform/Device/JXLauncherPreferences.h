#pragma once
// The launcher's preferences, shared by the main program and the launcher agent through a
// defaults file of their own ($XDG_CONFIG_HOME/com.nexelview.nexelkit.launcher.plist). Every
// read takes up what other processes wrote and every write is stored at once, so both
// processes always see each other's latest choices. Thread-safe.
//
// The preferences' view (the display-device tab of the preferences window,
// JXLauncherPrefsViewController) comes with the window layer.
#include <Platform/Base/Geometry.h>
#include <Platform/Base/UserDefaults.h>

#include <filesystem>
#include <optional>
#include <string>

class JXLauncherPreferences {
public:
    // The file's name inside the per-user preferences folder.
    static constexpr const char* FileName = "com.nexelview.nexelkit.launcher.plist";

    // Made once, on the folder the environment names then.
    static JXLauncherPreferences& defaultPreferences();
    explicit JXLauncherPreferences(std::filesystem::path file);

    // Posted by the default centre, on the writing thread, when a HiDPI choice of this process
    // changes (object: these preferences).
    static constexpr const char* RetinaDidChangeNotification = "JXLauncherPreferencesRetinaDidChangeNotification";

    // The HiDPI choice for a tablet screen size (points), keyed by the size's string form; NO
    // for a size never set.
    bool retinaEnabledForClientScreenSize(Platform::Size size);
    void setRetinaEnabledForClientScreenSize(bool enabled, Platform::Size size);
    void disableRetinaForAllClientScreenSizes();

    bool hasSetupNexel();
    void setHasSetupNexel(bool value);
    bool nexelNeedsFirmwareUpdate();
    void setNexelNeedsFirmwareUpdate(bool value);
    bool serviceDisabled();
    void setServiceDisabled(bool value);
    bool soundEffectsDisabled();
    void setSoundEffectsDisabled(bool value);
    // The main program's path, or JXLauncherNoLaunchPath when none is recorded.
    std::string launchPath();
    std::optional<std::string> launchBundleIdentifier();
    // Records the program the agent launches; nullopt clears both.
    void setLaunchProgram(std::optional<std::string> path, std::optional<std::string> bundleIdentifier);
    // How the host connects the device natively (1 mini DisplayPort, 2 USB-C); 2 when unset.
    int hostNativeIdentity();
    void setHostNativeIdentity(int identity);

    std::filesystem::path filePath() const { return defaults_.filePath(); }

private:
    bool boolValue(const char* key);
    void setValue(const char* key, std::optional<Platform::Plist::Value> value);

    Platform::UserDefaults defaults_;
};
