#include "QVInternalMenuController.h"

#include <ServerInternalMenu/QVInternalMenuBundle.h>
#include <ServerInternalMenu/QVStressDogWindowController.h>

#include <Analytics/QVAnalytics.h>
#include <Codec/QVVideoEncoderService.h>
#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVFormat.h>
#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVConnectivity.h>
#include <CorvexKit/QVTesselCom.h>
#include <CorvexKit/QVTesselConnectivity.h>
#include <Event/QVWicketEventRendering.h>
#include <Platform/Base/UserDefaults.h>
#include <Platform/Kit/InterfaceLoader.h>
#include <RuntimeSystem_v2/XRGlobal.h>

#include <QAction>
#include <QMenu>
#include <QMessageBox>

#include <cstdlib>
#include <string_view>

namespace {

// The build configuration shown in the menu; this program ships only release builds.
constexpr const char* kOptimization = "Release";

void setChecked(QAction* item, bool checked) {
    if (item) item->setChecked(checked);
}

bool askToCrash() {
    return QMessageBox::question(nullptr, "Crash for Testing",
                                 "This program will end at once, as if it had crashed. Go on?",
                                 QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Yes;
}

void crashForTesting() {
    QVLogError("Crashing for testing");
    std::abort();
}

}  // namespace

QVInternalMenuController::QVInternalMenuController() : QVInternalMenuController(Environment{}) {}

QVInternalMenuController::QVInternalMenuController(Environment environment) : environment_(std::move(environment)) {
    if (!environment_.server) environment_.server = [] { return QVConnectivity::server(); };
    if (!environment_.setTesselInterface)
        environment_.setTesselInterface = [](QVHost& host, std::shared_ptr<QVTesselCom> tesselCom) {
            QVTesselConnectivity::setTesselInterfaceForHostTesselCom(host, std::move(tesselCom));
        };
    if (!environment_.confirmCrash) environment_.confirmCrash = askToCrash;
    if (!environment_.crashProcess) environment_.crashProcess = crashForTesting;
    if (!environment_.keyboard) environment_.keyboard = XRGlobal::globalSystem()->keyboard();

    std::unique_ptr<QWidget> root = Platform::Kit::InterfaceLoader::load(QVInternalMenuBundle(), environment_.interfaceName);
    if (auto* menu = qobject_cast<QMenu*>(root.get())) {
        root.release();
        containerMenu_.reset(menu);
    }
    QVLogAssert(containerMenu_ != nullptr, "Failed to init");
    setup();
    eventRenderingSetup();
}

QVInternalMenuController::~QVInternalMenuController() = default;

QAction* QVInternalMenuController::item(const char* objectName) const {
    if (!containerMenu_) return nullptr;
    for (QAction* action : containerMenu_->findChildren<QAction*>(QLatin1String(objectName)))
        return action;
    return nullptr;
}

void QVInternalMenuController::setup() {
    if (!containerMenu_) return;
    auto* internalMenu = containerMenu_->findChild<QMenu*>("_internalMenu");
    if (!internalMenu) {
        QVLogError("Interface %@ has no outlet %@", environment_.interfaceName, "_internalMenu");
        return;
    }
    // The shell adds the debug menu's own item to the main menu.
    menuItem_ = internalMenu->menuAction();
    menuItem_->setObjectName("_menuItem");
    containerMenu_->removeAction(menuItem_);
    internalMenu->setTitle(QString::fromStdString(QVStringWithFormat("(%@ b%@)", kOptimization, QVBuildNumberString())));
    // Each submenu's own item carries the outlet name of that item.
    for (const auto& [menu, itemName] : {std::pair{"_analyticsMenu", "_analyticsMenuItem"},
                                         {"_softwareKeyboardMenu", "_softwareKeyboardMenuItem"},
                                         {"_eventRenderingMenu", "_eventRenderingMenuItem"},
                                         {"_tesselMenu", "_tesselMenuItem"}})
        if (auto* submenu = containerMenu_->findChild<QMenu*>(menu)) submenu->menuAction()->setObjectName(itemName);

    if (QAction* version = item("_appVersionMenuItem"))
        version->setText(QString::fromStdString(QVStringWithFormat("Version: %@", QVVersionString())));
    if (QAction* optimization = item("_optimizationMenuItem"))
        optimization->setText(QString::fromStdString(QVStringWithFormat("Optimization: %@", kOptimization)));
    loadAnalyticsMenuState();
    loadSoftwareKeyboardMenuState();
    for (const char* hidden : {"_softwareKeyboardMenuItem", "_tesselMenuItem", "_eventRenderingMenuItem"})
        if (QAction* action = item(hidden)) action->setVisible(false);
    connectActions();
    // The states may change elsewhere (the tablet sets the layout): shown afresh at each opening.
    QObject::connect(internalMenu, &QMenu::aboutToShow, internalMenu, [this] {
        loadAnalyticsMenuState();
        loadSoftwareKeyboardMenuState();
        eventRenderingSetup();
    });
}

void QVInternalMenuController::connectActions() {
    using Action = void (QVInternalMenuController::*)();
    const std::pair<const char*, Action> table[] = {
        {"_analyticsOFFMenuItem", &QVInternalMenuController::analyticsOFFAction},
        {"_analyticsONMenuItem", &QVInternalMenuController::analyticsONAction},
        {"_analyticsDebugModeOFFMenuItem", &QVInternalMenuController::analyticsDebugModeOFFAction},
        {"_analyticsDebugModeONMenuItem", &QVInternalMenuController::analyticsDebugModeONAction},
        {"_softwareKeyboardLayoutANSIMenuItem", &QVInternalMenuController::softwareKeyboardLayoutANSIAction},
        {"_softwareKeyboardLayoutISOMenuItem", &QVInternalMenuController::softwareKeyboardLayoutISOAction},
        {"_softwareKeyboardLayoutJISMenuItem", &QVInternalMenuController::softwareKeyboardLayoutJISAction},
        {"_reloadCodecConfigMenuItem", &QVInternalMenuController::reloadCodecConfig},
        {"_internalMacCrashMenuItem", &QVInternalMenuController::internalMacCrashAction},
        {"_internalClientCrashMenuItem", &QVInternalMenuController::internalClientCrashAction},
        {"_legacyRenderingMenuItem", &QVInternalMenuController::legacyRenderingAction},
        {"_showActiveConfigRenderingMenuItem", &QVInternalMenuController::showActiveConfigRenderingAction},
        {"_debugCursorPositionMenuItem", &QVInternalMenuController::debugCursorPositionAction},
        {"_westConnectMenuItem", &QVInternalMenuController::westConnectAction},
        {"_eastConnectMenuItem", &QVInternalMenuController::eastConnectAction},
        {"_stressDogMenuItem", &QVInternalMenuController::stressDogAction},
    };
    for (const auto& entry : table) {
        const Action action = entry.second;
        const char* name = entry.first;
        QAction* menuItem = item(name);
        if (!menuItem) {
            QVLogError("Interface %@ has no outlet %@", environment_.interfaceName, std::string(name));
            continue;
        }
        QObject::connect(menuItem, &QAction::triggered, menuItem, [this, action] { (this->*action)(); });
    }
}

// Analytics

void QVInternalMenuController::loadAnalyticsMenuState() {
    const bool disabled = QVAnalytics::isDisabled();
    const bool debug = QVAnalytics::isDebugMode();
    setChecked(item("_analyticsONMenuItem"), !disabled);
    setChecked(item("_analyticsOFFMenuItem"), disabled);
    setChecked(item("_analyticsDebugModeONMenuItem"), debug);
    setChecked(item("_analyticsDebugModeOFFMenuItem"), !debug);
}

void QVInternalMenuController::analyticsOFFAction() {
    QVAnalytics::setDisabled(true);
    loadAnalyticsMenuState();
}

void QVInternalMenuController::analyticsONAction() {
    QVAnalytics::setDisabled(false);
    loadAnalyticsMenuState();
}

void QVInternalMenuController::analyticsDebugModeOFFAction() {
    QVAnalytics::setDebugMode(false);
    loadAnalyticsMenuState();
}

void QVInternalMenuController::analyticsDebugModeONAction() {
    QVAnalytics::setDebugMode(true);
    loadAnalyticsMenuState();
}

// Keyboard layout

void QVInternalMenuController::setPreferencesService(std::shared_ptr<QVPreferencesService> preferencesService) {
    preferencesService_ = std::move(preferencesService);
    loadSoftwareKeyboardMenuState();
}

void QVInternalMenuController::loadSoftwareKeyboardMenuState() {
    const int64_t layout = environment_.keyboard->layout()->value();
    setChecked(item("_softwareKeyboardLayoutANSIMenuItem"), layout == QVKeyboardLayoutANSI);
    setChecked(item("_softwareKeyboardLayoutISOMenuItem"), layout == QVKeyboardLayoutISO);
    setChecked(item("_softwareKeyboardLayoutJISMenuItem"), layout == QVKeyboardLayoutJIS);
}

void QVInternalMenuController::updateKeyboardLayout(int64_t layout) {
    environment_.keyboard->layout()->setValue(layout);
    loadSoftwareKeyboardMenuState();
}

void QVInternalMenuController::softwareKeyboardLayoutANSIAction() {
    updateKeyboardLayout(QVKeyboardLayoutANSI);
}

void QVInternalMenuController::softwareKeyboardLayoutISOAction() {
    updateKeyboardLayout(QVKeyboardLayoutISO);
}

void QVInternalMenuController::softwareKeyboardLayoutJISAction() {
    updateKeyboardLayout(QVKeyboardLayoutJIS);
}

// Video and crashes

void QVInternalMenuController::reloadCodecConfig() {
    if (!videoEncoderService_) {
        QVLogError("No video service to restart");
        return;
    }
    // Starting reads the codec configuration again.
    videoEncoderService_->stop();
    videoEncoderService_->start();
}

void QVInternalMenuController::internalMacCrashAction() {
    if (!environment_.confirmCrash()) return;
    environment_.crashProcess();
}

QVEventRecord QVInternalMenuController::clientCrashEvent() {
    QVEventRecord event{};
    event[4] = QVEventTypeCrashForTesting;
    constexpr uint32_t kPayload = 1;
    for (int byte = 0; byte < 4; ++byte) event[8 + byte] = static_cast<uint8_t>(kPayload >> (8 * byte));
    return event;
}

void QVInternalMenuController::internalClientCrashAction() {
    if (!eventService_) {
        QVLogError("No event service: the tablet is not asked to crash");
        return;
    }
    eventService_(clientCrashEvent());
}

// Input rendering

void QVInternalMenuController::setWicketEventRendering(std::shared_ptr<QVInternalMenuEventRendering> rendering) {
    wicketEventRendering_ = std::move(rendering);
    eventRenderingSetup();
}

bool QVInternalMenuController::legacyMode() const {
    return wicketEventRendering_ ? wicketEventRendering_->legacyMode()
                                 : Platform::UserDefaults::standard().boolForKey(QVWicketEventRenderingLegacyModeKey);
}

bool QVInternalMenuController::showDebugDockLabel() const {
    return wicketEventRendering_
               ? wicketEventRendering_->showDebugDockLabel()
               : Platform::UserDefaults::standard().boolForKey(QVWicketEventRenderingShowDebugLabelKey);
}

void QVInternalMenuController::eventRenderingSetup() {
    setChecked(item("_legacyRenderingMenuItem"), legacyMode());
    setChecked(item("_showActiveConfigRenderingMenuItem"), showDebugDockLabel());
    setChecked(item("_debugCursorPositionMenuItem"),
               wicketEventRendering_ && !wicketEventRendering_->debugCursorUnitDisabled());
}

namespace {

// Without a rendering, the setting it will start from.
void storeRenderingSetting(const char* key, bool value) {
    auto& defaults = Platform::UserDefaults::standard();
    defaults.setObjectForKey(Platform::Plist::Value(value), key);
    defaults.synchronize();
}

}  // namespace

void QVInternalMenuController::legacyRenderingAction() {
    QVLogAssert(wicketEventRendering_ != nullptr, "wicketEventRendering nil");
    if (wicketEventRendering_) wicketEventRendering_->setLegacyMode(!wicketEventRendering_->legacyMode());
    else storeRenderingSetting(QVWicketEventRenderingLegacyModeKey, !legacyMode());
    eventRenderingSetup();
}

void QVInternalMenuController::showActiveConfigRenderingAction() {
    if (wicketEventRendering_) wicketEventRendering_->setShowDebugDockLabel(!wicketEventRendering_->showDebugDockLabel());
    else storeRenderingSetting(QVWicketEventRenderingShowDebugLabelKey, !showDebugDockLabel());
    eventRenderingSetup();
}

void QVInternalMenuController::debugCursorPositionAction() {
    QVLogAssert(wicketEventRendering_ != nullptr, "wicketEventRendering nil");
    if (wicketEventRendering_)
        wicketEventRendering_->setDebugCursorUnitDisabled(!wicketEventRendering_->debugCursorUnitDisabled());
    eventRenderingSetup();
}

// Relay endpoints

void QVInternalMenuController::connectTessel(std::shared_ptr<QVTesselCom> tesselCom, const char* itemName) {
    if (const auto server = environment_.server()) {
        environment_.setTesselInterface(*server, std::move(tesselCom));
        tesselItem_ = itemName;
        QVLogInfo("TesselConnect selected");
    } else {
        QVLogError("No server host to move onto the relay");
    }
    // Only the endpoint in force is checked (a failed choice undoes the item's own toggle).
    for (const char* name : {"_westConnectMenuItem", "_eastConnectMenuItem"})
        setChecked(item(name), tesselItem_ && std::string_view(tesselItem_) == name);
}

void QVInternalMenuController::westConnectAction() {
    connectTessel(QVTesselCom::westTesselCom(), "_westConnectMenuItem");
}

void QVInternalMenuController::eastConnectAction() {
    connectTessel(QVTesselCom::eastTesselCom(), "_eastConnectMenuItem");
}

// Stress tool

void QVInternalMenuController::stressDogAction() {
    QVLogInfo("stressDogAction");
    QVStressDogWindowController& dog =
        environment_.stressDog ? *environment_.stressDog : QVStressDogWindowController::sharedDog();
    dog.setScreenManager(screenManager_);
    dog.showWindow();
}
