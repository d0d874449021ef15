#pragma once
// The onboarding coordinator: what the user is shown before the selection interface takes over,
// as state. It keeps the connection state, the display-device stage and its error, the flags the
// application delegate reads (blockApplicationFromQuitting, needsNexelSetup,
// firstConnectionFlow), three settings bound two-way to the runtime tree, and which screen its
// window would show. It tells its delegate once per process, always later on the main loop, that
// the onboarding reached discovery; the application delegate boots then.
//
// The panes and the window are not here yet: a first-time flow therefore has no panes and ends as
// soon as the window is shown (the delegate is told, the later-launch screen follows).
//
// Made with create(); the application delegate makes exactly one and keeps it. Main thread only.
#include <Platform/Base/KeyValueObserving.h>
#include <Platform/Base/QVError.h>

#include <functional>
#include <memory>
#include <optional>

class QVTamrinBoarding;

class QVTamrinBoardingDelegate {
public:
    virtual ~QVTamrinBoardingDelegate() = default;
    virtual void boardingDidReachDiscovery(QVTamrinBoarding& boarding) = 0;
};

enum QVNexelBoardingStage : unsigned {
    QVNexelBoardingStagePlug = 0,
    QVNexelBoardingStageConfiguring = 1,
    QVNexelBoardingStageSettings = 2,
    QVNexelBoardingStageError = 3,
    QVNexelBoardingStageUnsupportedFirmware = 4,
    QVNexelBoardingStageNone = 5,
};

// The display-device session manager's states.
enum QVNexelState : unsigned {
    QVNexelStateNoDevice = 0,
    QVNexelStateDevicePlugged = 1,
    QVNexelStateBusy = 2,
    QVNexelStateDisplayEnabled = 3,
    QVNexelStateError = 4,
};

// The session error code of a device whose firmware is not supported.
inline constexpr long QVNexelSessionErrorUnsupportedFirmware = 1;

class QVTamrinBoarding final : public Platform::KeyValueObservable,
                               public std::enable_shared_from_this<QVTamrinBoarding> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // The product facts the coordinator decides by; the defaults come from the main bundle's
    // identity and the device's launcher preferences.
    struct Product {
        bool nexelView = false;     // the display product
        bool quillonVireo = false;  // the tablet product's top edition
        bool quillonOstra = false;  // its classic edition
        // The display product's device was never set up or needs a firmware update.
        std::function<bool()> deviceNeedsSetup;
        static Product current();
    };

    // What the window shows (or would show) now.
    enum class Screen { Closed, FirstTimeFlow, Discovery, NexelStage };

    // Stores the delegate (held weakly: it owns the coordinator) and the flag, decides needsNexelSetup, binds
    // connectivity.officeMode, connectivity.showManualWiFiInDiscoveryScreen and nexel.testMode of
    // the global runtime tree, in that order.
    static std::shared_ptr<QVTamrinBoarding> create(std::weak_ptr<QVTamrinBoardingDelegate> delegate,
                                                    bool firstConnectionFlow, Product product = Product::current());
    QVTamrinBoarding(Passkey, std::weak_ptr<QVTamrinBoardingDelegate> delegate, bool firstConnectionFlow,
                     Product product);
    // Unbinds the three settings.
    ~QVTamrinBoarding() override;

    void showWindow();
    void closeWindow();
    Screen displayedScreen() const { return screen_; }
    // The stage whose screen is shown while displayedScreen() is NexelStage.
    QVNexelBoardingStage displayedNexelStage() const { return displayedStage_; }

    bool isConnected() const { return connected_; }
    // An unchanged value does nothing; YES ends the first-connection flow.
    void setConnected(bool connected);

    void setNexelBoardingError(std::optional<QVError> error) { nexelBoardingError_ = std::move(error); }
    const std::optional<QVError>& nexelBoardingError() const { return nexelBoardingError_; }
    void nexelStateDidChange(unsigned state);
    QVNexelBoardingStage nexelBoardingStage() const { return nexelBoardingStage_; }
    static QVNexelBoardingStage nexelBoardingStageForNexelState(unsigned state, const std::optional<QVError>& error);
    bool shouldDisplayNexelBoardingStage() const;

    bool needsNexelSetup() const { return needsNexelSetup_; }
    bool firstConnectionFlow() const { return firstConnectionFlow_; }
    bool blockApplicationFromQuitting() const { return blockApplicationFromQuitting_; }

    // Bound settings.
    bool showManualWiFiButton() const { return showManualWiFiButton_; }
    void setShowManualWiFiButton(bool value);
    bool officeMode() const { return officeMode_; }
    void setOfficeMode(bool value);
    bool nexelTestModeEnabled() const { return nexelTestModeEnabled_; }
    // An unchanged value does nothing; YES ends the flow, and 1.0 s later sets nexel.testMode again.
    void setNexelTestModeEnabled(bool value);
    // Whether the discovery screen's manual Wi-Fi button is hidden now.
    bool manualWiFiButtonHidden() const { return manualWiFiButtonHidden_; }

    // The flow's reports: a pane was shown (whether it blocks quitting, whether it is the
    // discovery pane), and the flow ended.
    void didShowPane(bool blocksApplicationQuit, bool isDiscoveryPane);
    void flowDidEnd();

    // The once-per-process report to the delegate can be armed again, for tests only.
    static void resetDiscoveryReportForTesting();

private:
    void bindSettings();
    void tellDelegateDidReachDiscovery();
    void goToNthConnectionFlowVC();
    void goToDiscovery();
    void goToNexelBoardingStage();
    void setNexelBoardingStage(QVNexelBoardingStage stage);

    std::weak_ptr<QVTamrinBoardingDelegate> delegate_;
    const Product product_;
    bool connected_ = false;
    bool blockApplicationFromQuitting_ = false;
    bool needsNexelSetup_ = false;
    bool firstConnectionFlow_ = false;
    bool showManualWiFiButton_ = false;
    bool officeMode_ = false;
    bool nexelTestModeEnabled_ = false;
    bool manualWiFiButtonHidden_ = true;
    bool windowOpen_ = false;
    QVNexelBoardingStage nexelBoardingStage_ = QVNexelBoardingStagePlug;
    QVNexelBoardingStage displayedStage_ = QVNexelBoardingStageNone;
    std::optional<QVError> nexelBoardingError_;
    Screen screen_ = Screen::Closed;
    bool bound_ = false;
};
