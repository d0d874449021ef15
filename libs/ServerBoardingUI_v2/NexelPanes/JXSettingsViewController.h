#pragma once
// The display-device stage "Settings": where the virtual display sits (left or right of the other
// screens, or any arrangement in the display settings) and its HiDPI mode. The arrangement tiles
// follow global.screen.allScreens; everything fades in each time global.workspace.visible turns
// YES, and until it first does the pane says that it waits for the tablet's app. The HiDPI tiles
// follow the HiDPI choice for the tablet's size as it changes (a switch, or the driver's removal);
// "cannot drive HiDPI" shows only while HiDPI is off. The row is hidden for tablet screens
// that are large and sharp already, and for the secondary Mac app below scale 2.0. The HiDPI
// tiles call the coordinator's target and action; an active tile sends nothing.
//
// Made with make<JXSettingsViewController>(); observation starts at creation. Main thread only.
#include <ServerBoardingUI_v2/QVBoardingViewController.h>

#include <Platform/Base/Geometry.h>
#include <Platform/Base/NotificationCenter.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class JXSettingsButton;
class QVNexelServiceObserver;
class QVNexelSessionManager;
class QVMacModel;
class QVRuntimeObject;
class QVRuntimeObjectObserver;

class JXSettingsViewController final : public QVBoardingViewController {
public:
    // The tablet's screen as the HiDPI row needs it.
    struct ClientScreen {
        Platform::Size size;  // points
        double scale = 0;
        std::optional<std::string> bundleIdentifier;  // of the connected client app
    };

    JXSettingsViewController();
    ~JXSettingsViewController() override;

    void setNexelSessionManager(std::shared_ptr<QVNexelSessionManager> manager);
    std::shared_ptr<QVNexelSessionManager> nexelSessionManager() const { return nexelSessionManager_; }
    void setEnableRetinaTarget(std::weak_ptr<QVSelectorTarget> target) { enableRetinaTarget_ = std::move(target); }
    void setEnableRetinaAction(std::string action) { enableRetinaAction_ = std::move(action); }
    void setDisableRetinaTarget(std::weak_ptr<QVSelectorTarget> target) { disableRetinaTarget_ = std::move(target); }
    void setDisableRetinaAction(std::string action) { disableRetinaAction_ = std::move(action); }
    const std::string& enableRetinaAction() const { return enableRetinaAction_; }
    const std::string& disableRetinaAction() const { return disableRetinaAction_; }

    // Where the tablet's screen comes from (default: the session manager's current session, with
    // the client app's identifier from clientBundleIDProvider).
    void setClientScreenProvider(std::function<ClientScreen()> provider) { clientScreenProvider_ = std::move(provider); }
    // The app shell tells which client app is connected (process-wide).
    static void setClientBundleIDProvider(std::function<std::optional<std::string>()> provider);
    // The model whose resolutions decide the can-do test (default: this computer's).
    void setMacModel(std::shared_ptr<QVMacModel> model) { macModel_ = std::move(model); }
    // What moves the virtual display and opens the display settings (default: the shared
    // screen arrangement manager).
    void setArrangementManager(std::shared_ptr<QVNexelServiceObserver> manager) { arrangementManager_ = std::move(manager); }

    void setupUI() override;
    void shutdown() override;
    void runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>& object);
    void buildInAnimation(std::function<void()> completion) override;
    void buildOutAnimation(std::function<void()> completion) override;
    bool closeButtonHidden() const override { return false; }
    Platform::Size expectedSize() override { return {650, 400}; }

    void arrangeNexelDisplayLeft(const std::any& sender = {});
    void arrangeNexelDisplayRight(const std::any& sender = {});
    void openCustomArrangement(const std::any& sender = {});
    void enableRetina(const std::any& sender);
    void disableRetina(const std::any& sender);

    void buildInIfNeeded();
    void updateArrangementButtons();
    void updateRetinaButtons();
    // The HiDPI row's rules.
    static bool canDoRetina(QVMacModel& model, Platform::Size size, double scale);
    static bool hidesRetinaRow(const ClientScreen& screen);
    bool retinaRowHidden() const { return retinaRowHidden_; }
    bool retinaSupported() const { return retinaSupported_; }

    QLabel* arrangementTitleLabel() const { return outlet<QLabel>("arrangementTitleLabel"); }
    QLabel* retinaTitleLabel() const { return outlet<QLabel>("retinaTitleLabel"); }
    JXSettingsButton* leftArrangementButton() const;
    JXSettingsButton* rightArrangementButton() const;
    JXSettingsButton* customArrangementButton() const;
    JXSettingsButton* disableRetinaButton() const;
    JXSettingsButton* enableRetinaButton() const;
    QLabel* retinaNotSupportedLabel() const { return outlet<QLabel>("retinaNotSupportedLabel"); }
    QLabel* retinaNotSupportedIcon() const { return outlet<QLabel>("retinaNotSupportedIcon"); }
    // Says what the pane waits for while the tablet's app is not visible.
    QLabel* waitingTextField() const { return outlet<QLabel>("waitingTextField"); }

private:
    ClientScreen clientScreen() const;
    std::shared_ptr<QVNexelServiceObserver> arrangementManager() const;
    void observe(bool start, bool screens);

    std::shared_ptr<QVNexelSessionManager> nexelSessionManager_;
    std::weak_ptr<QVSelectorTarget> enableRetinaTarget_, disableRetinaTarget_;
    std::string enableRetinaAction_, disableRetinaAction_;
    std::function<ClientScreen()> clientScreenProvider_;
    std::shared_ptr<QVMacModel> macModel_;
    std::shared_ptr<QVNexelServiceObserver> arrangementManager_;
    std::shared_ptr<QVRuntimeObjectObserver> observer_;
    std::unique_ptr<Platform::NotificationObservation> retinaObservation_;
    bool observingVisibility_ = false;
    bool retinaRowHidden_ = false;
    bool retinaSupported_ = true;
};
