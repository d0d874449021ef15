#pragma once
// The launcher preferences as a view: the display-device tab of the preferences window. Its two
// switches show the launcher agent's settings the right way round: "open the app when the device
// is plugged in" is serviceDisabled inverted, "play a sound" is soundEffectsDisabled inverted. A
// switch the user flips is written to the launcher preferences at once; a change another process
// (the agent, a second copy of the app) writes to the preferences file shows as soon as the file
// changes, and again whenever reloadPreferences() is called.
//
// The interface file "JXLauncherPrefsViewController.ui" lies in this library's bundle
// ("PlatformDeviceUI.bundle" beside the library). The view may be put into another widget (it is
// then deleted with it); otherwise the controller deletes it. Main thread only.
#include <memory>

class JXLauncherPreferences;
class QCheckBox;
class QFileSystemWatcher;
class QWidget;

namespace Platform {
class NotificationObservation;
}

class JXLauncherPrefsViewController {
    struct Private {
        explicit Private() = default;
    };

public:
    // preferences: default the shared ones; it must outlive the controller. Null when the
    // interface file cannot be loaded (logged).
    static std::unique_ptr<JXLauncherPrefsViewController> create(JXLauncherPreferences* preferences = nullptr);
    JXLauncherPrefsViewController(Private, JXLauncherPreferences& preferences);
    ~JXLauncherPrefsViewController();
    JXLauncherPrefsViewController(const JXLauncherPrefsViewController&) = delete;
    JXLauncherPrefsViewController& operator=(const JXLauncherPrefsViewController&) = delete;

    // Null once a widget it was put into deleted it.
    QWidget* view() const;
    // Shows what the preferences hold now.
    void reloadPreferences();

private:
    void viewDidLoad();
    void watchPreferencesFile();

    JXLauncherPreferences& preferences_;
    struct View;
    std::unique_ptr<View> view_;
    // Owns the switches' connections too, so none outlives the controller.
    std::unique_ptr<QFileSystemWatcher> watcher_;
    std::unique_ptr<Platform::NotificationObservation> activeObservation_;
};
