#pragma once
// The preferences window, from the interface file "QVPreferencesWindowController.ui" of this
// library's bundle: the connection switches, the launcher preferences of the display device and,
// when opened with Alt (Option) held, the streaming engine's debug settings.
//
// The controls are bound through the controller's key-value properties (serverConnectivityNet-
// Enabled, ..., manualRateControlMeteredThroughput) to the global runtime tree, both ways: a
// control the user changes writes its setting, and a setting changed elsewhere (by the tablet, by
// another window) shows in its control. The interface file names each control's key in the
// dynamic property "binding" (and "enabledBinding" for a Boolean that enables it); a pop-up whose
// items do not stand for 0, 1, 2... lists their values in "bindingValues" ("0,1,3"). A button
// names its action in "action".
//
// Made per showing by the application shell and released when its window closes; the bindings
// live from the window's load to the controller's end. Main thread only.
//
// The shell makes it, for a window opened from the menu:
//     auto controller = QVPreferencesWindowController::create(
//         {.preferencesService = delegate->preferencesService(), .rpcService = delegate->rpcService()},
//         Platform::Kit::Application::modifierFlags());
//     controller->window().setCloseHandler(...);
//     controller->showWindow();
#include <Platform/Base/KeyValueObserving.h>
#include <Platform/Kit/Window.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class JXLauncherPreferences;
class JXLauncherPrefsViewController;
class QLabel;
class QObject;
class QTabWidget;
class QVAccessControl;
class QVHost;
class QVPreferencesService;
class QVRPCService;
class QWidget;

namespace Platform {
class NotificationObservation;
}

// Window levels while the application is active and while it is not.
inline constexpr int QVPreferencesActiveWindowLevel = 27;
// Window sizes in points: with Alt held (height only; the width stays), with the display-device
// tab, and with the connectivity tab alone (shown without a tab strip).
inline constexpr double QVPreferencesDebugWindowHeight = 392;
inline constexpr Platform::Size QVPreferencesNexelWindowSize{470, 335};
inline constexpr Platform::Size QVPreferencesPlainWindowSize{450, 290};
// The rate-control mode whose fixed rate the slider sets.
inline constexpr uint64_t QVPreferencesManualRateControlMode = 3;

class QVPreferencesWindowController final : public Platform::KeyValueObservable,
                                            public std::enable_shared_from_this<QVPreferencesWindowController> {
    struct Private {
        explicit Private() = default;
    };

public:
    struct Services {
        // The channel-7 and channel-4 services; kept.
        std::shared_ptr<QVPreferencesService> preferencesService{};
        std::shared_ptr<QVRPCService> rpcService{};
        // Reset trusted devices: whose secret is replaced (default the shared access control)
        // and which host restarts its interfaces (default the connectivity server).
        QVAccessControl* accessControl = nullptr;
        std::function<std::shared_ptr<QVHost>()> server;
        // Whether the display-device tab shows; default: the display product, or its app lies
        // in an applications folder.
        std::function<bool()> displayDeviceTabAllowed{};
        // What the display-device tab shows; default the shared launcher preferences. Must
        // outlive the controller.
        JXLauncherPreferences* launcherPreferences = nullptr;
    };

    // modifierFlags: those of the event that opened the window (Platform::Kit::AlternateKeyMask
    // shows the debug tab). Null when the interface file cannot be loaded (logged).
    static std::shared_ptr<QVPreferencesWindowController> create(Services services, uint64_t modifierFlags);
    QVPreferencesWindowController(Private, Services services);
    ~QVPreferencesWindowController() override;
    QVPreferencesWindowController(const QVPreferencesWindowController&) = delete;
    QVPreferencesWindowController& operator=(const QVPreferencesWindowController&) = delete;

    Platform::Kit::Window& window() { return *window_; }
    // Centres the window and brings it forward.
    void showWindow();

    bool serverConnectivityNetEnabled() const { return serverConnectivityNetEnabled_; }
    void setServerConnectivityNetEnabled(bool value);
    bool serverConnectivityWireEnabled() const { return serverConnectivityWireEnabled_; }
    void setServerConnectivityWireEnabled(bool value);
    bool serverConnectivityOfficeMode() const { return serverConnectivityOfficeMode_; }
    void setServerConnectivityOfficeMode(bool value);
    bool showManualWiFi() const { return showManualWiFi_; }
    void setShowManualWiFi(bool value);
    uint64_t dravelEngineVersion() const { return dravelEngineVersion_; }
    void setDravelEngineVersion(uint64_t value);
    uint64_t videoComputeMode() const { return videoComputeMode_; }
    void setVideoComputeMode(uint64_t value);
    uint64_t rateControlMode() const { return rateControlMode_; }
    // Also lays the manual-rate area out again.
    void setRateControlMode(uint64_t value);
    uint64_t manualRateControlMeteredThroughput() const { return manualRateControlMeteredThroughput_; }
    // Also shows the rate in the manual-rate label.
    void setManualRateControlMeteredThroughput(uint64_t value);
    bool manualRateControlSliderEnabled() const { return manualRateControlSliderEnabled_; }
    void setManualRateControlSliderEnabled(bool value);

    // Shows the slider only in the manual mode and moves the USB cable picture beside it.
    void updateManualRateControlUI();
    // Replaces the pairing secret, then puts the host to sleep and wakes it: the paired tablet is
    // dropped and must pair again.
    void resetTrustedDevicesAction();

    void setPreferencesService(std::shared_ptr<QVPreferencesService> service);
    void setRpcService(std::shared_ptr<QVRPCService> service);

    // Outlets, for the shell and tests; null once their tab was removed.
    QTabWidget* tabView() const;
    QWidget* connectivityTabViewItem() const;
    QWidget* nexelTabViewItem() const;
    QWidget* debugTabViewItem() const;
    QLabel* manualRateControlLabel() const;
    QWidget* manualRateControlSliderView() const;
    QWidget* USBCableView() const;
    // The launcher preferences' controller, once the display-device tab was selected.
    JXLauncherPrefsViewController* nexelPrefsViewController() const { return nexelPrefsVC_.get(); }

private:
    struct ControlBinding;

    void windowDidLoad(uint64_t modifierFlags);
    void tabViewWillSelectTabViewItem(QWidget* item);
    void didBecomeActiveApp();
    void willResignActiveApp();
    void setWindowLevel(int level);
    void removeTab(QWidget* item);
    void connectControls();
    void connectActions();
    void showValueInControls(const std::string& key);
    template <class T>
    void setStored(T& field, T value, const char* key);
    void bindRuntimeProperties();
    void unbindRuntimeProperties();

    Services services_;
    // Destroyed after the window, which may hold its view.
    std::unique_ptr<JXLauncherPrefsViewController> nexelPrefsVC_;
    std::unique_ptr<Platform::Kit::Window> window_;

    bool serverConnectivityNetEnabled_ = false;
    bool serverConnectivityWireEnabled_ = false;
    bool serverConnectivityOfficeMode_ = false;
    bool showManualWiFi_ = false;
    uint64_t dravelEngineVersion_ = 0;
    uint64_t videoComputeMode_ = 0;
    uint64_t rateControlMode_ = 0;
    uint64_t manualRateControlMeteredThroughput_ = 0;
    bool manualRateControlSliderEnabled_ = false;

    // The interface file's objects, held weakly: a removed tab takes its outlets along.
    struct Outlets;
    std::unique_ptr<Outlets> outlets_;

    // The context of every widget connection; dropped first when the controller goes.
    std::unique_ptr<QObject> connections_;
    std::vector<ControlBinding> controls_;
    bool bound_ = false;
    std::vector<std::unique_ptr<Platform::NotificationObservation>> observations_;
};
