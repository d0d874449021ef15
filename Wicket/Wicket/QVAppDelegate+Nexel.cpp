// The application delegate's display-device start: the channel-14 service, the session manager
// with the screen arrangement as the service's observer, the launcher's installation, the
// session manager's state passed on to the boarding, the device menus and the driver's removal.
#include "QVAppDelegate.h"

#include <Nexel/JXKext.h>
#include <Nexel/JXKextCoordinator.h>
#include <Nexel/QVNexelService.h>
#include <Nexel/QVNexelSessionManager.h>
#include <ScreenArrangement/QVScreenArrangementManager.h>

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/UserDefaults.h>
#include <Platform/Device/JXFunctions.h>
#include <Platform/Device/JXLauncherPreferences.h>
#include <Platform/Workspace/Workspace.h>

namespace {

// Carries the manager's state changes to the delegate on the main queue.
class NexelStateForwarder final : public QVNexelSesssionManagerDelegate {
public:
    explicit NexelStateForwarder(std::function<void(unsigned)> forward) : forward_(std::move(forward)) {}
    void nexelStateDidChange(QVNexelState state) override {
        Platform::RunLoop::main().post([forward = forward_, state] { forward(state); });
    }

private:
    std::function<void(unsigned)> forward_;
};

}  // namespace

void QVAppDelegate::bootNexelService() {
    nexelService_ = QVService::serverServiceWithChannel<QVNexelService>(server_->channelForNumber(QVChannelNexel));
    bootedServices_.push_back({"QVNexelService", QVChannelNexel, true});
}

void QVAppDelegate::bootNexel() {
    std::weak_ptr<QVAppDelegate> weak = weak_from_this();
    nexelDelegate_ = std::make_shared<NexelStateForwarder>([weak](unsigned state) {
        if (auto self = weak.lock()) self->nexelStateDidChange(state);
    });
    QVNexelSessionManagerEnvironment environment;
    environment.setKextEnabled = [](bool enabled, std::function<void(const JXResult&)> completion) {
        JXKextCoordinator::setKextEnabledCompletionHandler(enabled, std::move(completion));
    };
    environment.showCriticalError = [weak](const std::string& message, const std::string& informative) {
        auto self = weak.lock();
        if (!self) return;
        QVAlertSpec alert;
        alert.message = QVAlertText::plain(message);
        alert.informativeText = QVAlertText::plain(informative);
        self->environment_.ui->runModalAlert(alert);
    };
    nexelSessionManager_ = QVNexelSessionManager::managerWithDelegateNexelService(nexelDelegate_, nexelService_, environment);
    nexelService_->addObserver(QVScreenArrangementManager::sharedManager());
    if (NexelView() || JXIsNexelAppInApplicationFolder()) {
        QVError error;
        if (!JXLauncherInstallIfNeeded(&error)) QVLogError("JXLauncherInstallIfNeeded failed err: %@", error.descriptionText());
    }
}

void QVAppDelegate::nexelStateDidChange(unsigned state) {
    if (!boarding_) return;
    const auto& session = nexelSessionManager_ ? nexelSessionManager_->session() : nullptr;
    boarding_->setNexelBoardingError(session ? session->sessionError() : std::nullopt,
                                     session ? session->failedStepError() : std::nullopt);
    boarding_->nexelStateDidChange(state);
    updateDisplayedUI();
}

void QVAppDelegate::nexelTestMenu() {
    if (environment_.product.nexelView) environment_.ui->showUninstallRetinaDriverItem();
    if (Platform::UserDefaults::standard().boolForKey("NexelTestMenu")) environment_.ui->appendNexelTestMenu();
}

void QVAppDelegate::nexelMenu() {
    if (Platform::UserDefaults::standard().boolForKey("IncludeNexelMenu")) environment_.ui->appendNexelMenu();
}

void QVAppDelegate::uninstallRetinaDriverAction() {
    JXKext& kext = kextInUse();
    // The tools run on the controller's queue; the alerts follow on the main loop.
    struct Outcome {
        bool installed = false, uninstalled = false, loaded = false;
    };
    auto outcome = std::make_shared<Outcome>();
    const std::weak_ptr<QVAppDelegate> weak = weak_from_this();
    kext.performInBackground(
        [outcome](JXKext& k) {
            // Nothing installed: nothing is removed, and the alert says so.
            outcome->installed = k.isKextInstalled();
            if (!outcome->installed) return;
            outcome->uninstalled = k.uninstallKext();
            outcome->loaded = outcome->uninstalled && k.isKextLoaded();
        },
        [weak, outcome] {
            const auto self = weak.lock();
            if (!self) return;
            if (!outcome->installed) {
                self->showRetinaRemovalResult("notInstalled");
                return;
            }
            const bool uninstalled = outcome->uninstalled;
            const bool hiDPI = self->runsHiDPI();
            if (uninstalled) JXLauncherPreferences::defaultPreferences().disableRetinaForAllClientScreenSizes();
            if (outcome->loaded) {
                QVAlertSpec alert;
                alert.style = QVAlertStyle::Informational;
                alert.message = QVAlertText::key("mainMenu/help/uninstallRetina/retartTitle");
                alert.informativeText = QVAlertText::key("mainMenu/help/uninstallRetina/restartInfoText");
                alert.buttons = {QVAlertText::key("mainMenu/help/uninstallRetina/restartAction"), QVAlertText::key("Cancel")};
                const long response = self->environment_.ui->runModalAlert(alert);
                QVLogInfo("NSModalResponse: %d", response);
                if (response != QVAlertFirstButtonReturn) return;
                // The driver is a program of this session: ending it finishes the removal. Only
                // when it cannot be ended is the computer restarted.
                auto ended = std::make_shared<bool>(false);
                self->kextInUse().performInBackground([ended](JXKext& k) { *ended = k.endDriverProgram(); },
                                                      [weak, ended, hiDPI] {
                                                          const auto again = weak.lock();
                                                          if (!again) return;
                                                          if (*ended) {
                                                              if (hiDPI) again->turnHiDPIOffWithoutDriver();
                                                              again->showRetinaRemovalResult("success");
                                                              return;
                                                          }
                                                          QVError error;
                                                          if (!Platform::Workspace::requestRestart(&error))
                                                              QVLogError("%@", error.descriptionText());
                                                      });
                return;
            }
            if (uninstalled && hiDPI) self->turnHiDPIOffWithoutDriver();
            self->showRetinaRemovalResult(uninstalled ? "success" : "failed");
        });
}

bool QVAppDelegate::runsHiDPI() const {
    const auto& session = nexelSessionManager_ ? nexelSessionManager_->session() : nullptr;
    const auto service = session ? session->nexelService() : nullptr;
    return service && JXLauncherPreferences::defaultPreferences().retinaEnabledForClientScreenSize(service->clientScreenSize());
}

void QVAppDelegate::turnHiDPIOffWithoutDriver() {
    // The virtual display comes back at the tablet's own size, as the HiDPI switch turns it off.
    if (nexelSessionManager_) nexelSessionManager_->setRetinaEnabledCompletionHandler(false, {});
}

JXKext& QVAppDelegate::kextInUse() { return environment_.kext ? *environment_.kext : JXKext::sharedInstance(); }

void QVAppDelegate::showRetinaRemovalResult(const std::string& result) {
    QVAlertSpec alert;
    alert.style = result == "failed" ? QVAlertStyle::Warning : QVAlertStyle::Informational;
    alert.message = QVAlertText::key("mainMenu/help/uninstallRetina/" + result + "Title");
    alert.informativeText = QVAlertText::key("mainMenu/help/uninstallRetina/" + result + "InfoText");
    alert.buttons = {QVAlertText::key("OK")};
    environment_.ui->runModalAlert(alert);
}
