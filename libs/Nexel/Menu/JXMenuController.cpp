#include "JXMenuController.h"

#include "bundle/JXMenuBundle.h"

#include <Nexel/JXKext.h>

#include <CorvexFoundation/QVLog.h>
#include <L10n/QVLocalizedString.h>
#include <Platform/Device/JXDisplay.h>
#include <Platform/Device/JXManager.h>
#include <Platform/Device/JXRuntimeManager.h>
#include <Platform/Kit/InterfaceLoader.h>
#include <Platform/Workspace/Workspace.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <RuntimeSystem_v2/XRNexelSystem.h>

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

namespace {

struct Resolution {
    const char* item;
    uint16_t width, height;
    bool hiDPI;
};
constexpr Resolution kResolutions[] = {
    {"nexelEnable1024Item", 1024, 768, false},  {"nexelEnable1024HiDPIItem", 1024, 768, true},
    {"nexelEnable1112Item", 1112, 834, false},  {"nexelEnable1112HiDPIItem", 1112, 834, true},
    {"nexelEnable1366Item", 1366, 1024, false}, {"nexelEnable1366HiDPIItem", 1366, 1024, true},
};

long messageBoxAlert(const std::string& message, const std::string& informative, const std::vector<std::string>& buttons) {
    QMessageBox box;
    box.setText(QString::fromStdString(message));
    box.setInformativeText(QString::fromStdString(informative));
    std::vector<QPushButton*> made;
    for (const auto& title : buttons) made.push_back(box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
    box.exec();
    for (size_t i = 0; i < made.size(); ++i)
        if (box.clickedButton() == made[i]) return 1000 + long(i);
    return 1000 + long(made.size());
}

std::string failureText(const JXResult& result) { return result.error() ? result.error()->description : std::string(); }

}  // namespace

std::shared_ptr<JXMenuController> JXMenuController::controller(JXMenuEnvironment environment) {
    auto self = std::make_shared<JXMenuController>();
    self->environment_ = std::move(environment);
    if (!self->environment_.runModalAlert) self->environment_.runModalAlert = messageBoxAlert;
    std::unique_ptr<QWidget> root = Platform::Kit::InterfaceLoader::load(JXMenuBundle(), self->environment_.interfaceName);
    if (auto* menu = qobject_cast<QMenu*>(root.get())) {
        root.release();
        self->containerMenu_.reset(menu);
    }
    QVLogAssert(self->containerMenu_ != nullptr, "Failed to init");
    XRGlobal::globalSystem()->nexel()->devicePlugged()->addObserver(self);
    if (!self->containerMenu_) return self;
    if (auto* nexelMenu = self->containerMenu_->findChild<QMenu*>("nexelMenu")) {
        self->menuItem_ = nexelMenu->menuAction();
        self->containerMenu_->removeAction(self->menuItem_);
    }
    std::weak_ptr<JXMenuController> weak = self;
    const auto connect = [&](const char* name, std::function<void(JXMenuController&)> action) {
        if (QAction* a = self->item(name))
            QObject::connect(a, &QAction::triggered, [weak, action] {
                if (auto s = weak.lock()) action(*s);
            });
    };
    for (const auto& r : kResolutions) {
        if (QAction* a = self->item(r.item)) a->setData(JXMenuTagDisplayOff);
        connect(r.item, [r](JXMenuController& c) { c.nexelEnableAction(r.width, r.height, r.hiDPI); });
    }
    if (QAction* off = self->item("nexelDisableItem")) off->setData(JXMenuTagDisplayOn);
    connect("nexelDisableItem", [](JXMenuController& c) { c.nexelDisableAction(); });
    connect("controlPanelItem", [](JXMenuController& c) { c.controlPanel(); });
    connect("nexelDriverInstallItem", [](JXMenuController& c) { c.nexelDriverInstall(); });
    connect("nexelDriverUninstallItem", [](JXMenuController& c) { c.nexelDriverUninstall(); });
    for (const char* name : {"nexelMasterMenu", "nexelDriverMasterMenu"})
        if (auto* submenu = self->containerMenu_->findChild<QMenu*>(name))
            QObject::connect(submenu, &QMenu::aboutToShow, [weak, submenu] {
                if (auto s = weak.lock()) s->menuWillOpen(submenu);
            });
    self->updateDeviceMenu();
    return self;
}

JXMenuController::~JXMenuController() { XRGlobal::globalSystem()->nexel()->devicePlugged()->removeObserver(this); }

JXKext& JXMenuController::kext() const { return environment_.kext ? *environment_.kext : JXKext::sharedInstance(); }

QAction* JXMenuController::item(const char* objectName) const {
    if (!containerMenu_) return nullptr;
    if (auto* menu = containerMenu_->findChild<QMenu*>(objectName)) return menu->menuAction();
    return containerMenu_->findChild<QAction*>(objectName);
}

void JXMenuController::updateDeviceMenu() {
    if (!containerMenu_) return;
    const auto proxy = JXManager::sharedManager().activeDeviceProxy();
    const int identity = proxy ? proxy->identity() : 0;
    if (QAction* status = item("nexelStatusMenuItem"))
        status->setText(identity == 2 ? "USB-C" : identity == 1 ? "mini DisplayPort" : "unknown identity");
    if (QAction* master = item("nexelMasterMenu")) master->setEnabled(XRGlobal::globalSystem()->nexel()->devicePlugged()->value());
    const bool on = JXDisplay::isDeviceDisplayEnabled();
    if (QAction* display = item("nexelDisplayStatusMenuItem")) display->setText(on ? "[ON ] Display" : "[OFF ] Display");
    if (auto* menu = containerMenu_->findChild<QMenu*>("nexelMasterMenu"))
        for (QAction* a : menu->actions()) {
            const int tag = a->data().toInt();
            if (tag == JXMenuTagDisplayOff) a->setVisible(!on);
            else if (tag == JXMenuTagDisplayOn) a->setVisible(on);
        }
}

void JXMenuController::updateDriverMenu() {
    if (QAction* installed = item("nexelDriverInstallStatusMenuItem"))
        installed->setText(kext().isKextInstalled() ? "Driver Installed" : "Driver NOT Installed");
    if (QAction* loaded = item("nexelDriverLoadStatusMenuItem"))
        loaded->setText(kext().isKextLoaded() ? "Driver Loaded" : "Driver NOT Loaded");
}

void JXMenuController::menuWillOpen(QMenu* menu) {
    if (menu && menu->objectName() == "nexelDriverMasterMenu") updateDriverMenu();
    else updateDeviceMenu();
}

void JXMenuController::runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>&) { updateDeviceMenu(); }

void JXMenuController::nexelEnableAction(uint16_t width, uint16_t height, bool hiDPI) {
    const auto finish = [](const JXResult& result) {
        if (result.isSuccess()) QVLogInfo("Success!");
        else QVLogError("Error configuring Nexel View: %@", failureText(result));
    };
    const auto config = JXDisplayConfig::displayConfigWithWidthHeightRetina(width, height, hiDPI);
    JXRuntimeManager::validateDevice([finish, config](const JXResult& validated) {
        if (!validated.isSuccess()) return finish(validated);
        JXRuntimeManager::workspaceSetup([finish, config](const JXResult& workspace) {
            if (!workspace.isSuccess()) return finish(workspace);
            JXRuntimeManager::enableDisplayWithConfigCompletion(config, [finish, config](const JXResult& enabled) {
                if (!enabled.isSuccess()) return finish(enabled);
                JXRuntimeManager::configureDisplayWithConfigCompletion(config, finish);
            });
        });
    });
}

void JXMenuController::nexelDisableAction() {
    JXRuntimeManager::disableDisplay([](const JXResult& result) {
        QVLogInfo("disableDisplay - %@", result.isSuccess() ? std::string("Success") : "Error: " + failureText(result));
    });
}

void JXMenuController::controlPanel() { Platform::Workspace::openURL(environment_.homePage); }

void JXMenuController::nexelDriverInstall(std::function<void()> done) {
    QVLogInfo("");
    kext().performInBackground(
        [](JXKext& kext) {
            if (kext.isKextInstalled() && !kext.uninstallKext()) {
                QVLogError("+uninstallKext failed");
                return;
            }
            if (!kext.installKext()) {
                QVLogError("+installKext failed");
                return;
            }
            if (!kext.loadKext()) QVLogError("+loadKext failed");
        },
        std::move(done));
}

void JXMenuController::nexelDriverUninstall(std::function<void()> done) {
    QVLogInfo("");
    auto loaded = std::make_shared<bool>(false);
    const std::weak_ptr<JXMenuController> weak = weak_from_this();
    kext().performInBackground(
        [loaded](JXKext& kext) {
            if (!kext.uninstallKext()) QVLogError("uninstallKext failed");
            *loaded = kext.isKextLoaded();
        },
        [weak, loaded, done = std::move(done)] {
            const auto self = weak.lock();
            if (self && *loaded) return self->finishDriverRemoval(done);
            if (done) done();
        });
}

void JXMenuController::finishDriverRemoval(std::function<void()> done) {
    const long response = environment_.runModalAlert(
        "Please Restart your Mac", "To completely uninstall the Nexel driver you will need to restart your Mac", {"Restart", "Cancel"});
    QVLogInfo("NSModalResponse: %d", response);
    if (response != 1000) {
        if (done) done();
        return;
    }
    // The driver is a program of this session: ending it does what the restart was for. Only
    // when it cannot be ended is the computer restarted.
    struct Outcome {
        bool ended = false, removed = false;
    };
    auto outcome = std::make_shared<Outcome>();
    const std::weak_ptr<JXMenuController> weak = weak_from_this();
    kext().performInBackground(
        [outcome](JXKext& kext) {
            outcome->ended = kext.endDriverProgram();
            outcome->removed = !kext.isKextInstalled();
        },
        [weak, outcome, done = std::move(done)] {
            const auto self = weak.lock();
            if (self && outcome->ended) {
                const bool removed = outcome->removed;
                self->environment_.runModalAlert(
                    QVLocalizedString(removed ? "nexelMenu/driverEnded/title" : "nexelMenu/driverEnded/notRemovedTitle"),
                    QVLocalizedString(removed ? "nexelMenu/driverEnded/informative" : "nexelMenu/driverEnded/notRemovedInformative"),
                    {QVLocalizedString("OK")});
            } else if (self) {
                QVError error;
                if (!Platform::Workspace::requestRestart(&error)) QVLogError("%@", error.descriptionText());
            }
            if (done) done();
        });
}
