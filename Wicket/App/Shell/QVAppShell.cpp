#include "QVAppShell.h"

#include <ScreenManagerUI/QVScreenManager.h>

#include <Wicket/QVAppDelegate.h>

#include <AboutUI/QVAlert.h>
#include <AboutUI/NSApplication+Relaunch.h>
#include <CorvexFoundation/QVLog.h>
#include <DravelStatsUI/QVStatsWindowController.h>
#include <L10n/QVL10nMenuController.h>
#include <L10n/QVL10nService.h>
#include <L10n/QVL10nWidgets.h>
#include <L10n/QVLocalizedString.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/UserDefaults.h>
#include <Platform/Kit/InterfaceLoader.h>
#include <Platform/Workspace/Workspace.h>

#include <Nexel/JXMenuController.h>
#include <Nexel/JXTestMenuController.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QWidget>

#include <utility>

namespace {

std::string lookUp(const QVAlertText& text) {
    if (text.literal) return text.text;
    return QVFillPlaceholders(QVLocalizedString(text.text), text.arguments);
}

QVAlert::Style alertStyle(QVAlertStyle style) {
    switch (style) {
    case QVAlertStyle::Informational: return QVAlert::Style::Informational;
    case QVAlertStyle::Critical: return QVAlert::Style::Critical;
    case QVAlertStyle::Warning: break;
    }
    return QVAlert::Style::Warning;
}

std::unique_ptr<QVAlert> makeAlert(const QVAlertSpec& spec) {
    auto alert = std::make_unique<QVAlert>();
    const std::string message = lookUp(spec.message);
    alert->setMessageText(message);
    alert->setInformativeText(lookUp(spec.informativeText));
    alert->setAlertStyle(alertStyle(spec.style));
    for (const QVAlertText& button : spec.buttons) alert->addButtonWithTitle(lookUp(button));
    if (spec.windowLevel != 0) alert->window().setLevel(spec.windowLevel);
    // The window's title carries the message, so the window can be told apart in window lists.
    alert->window().setTitle(message);
    return alert;
}

// A non-modal alert handed to the delegate. The QVAlert is released on a later turn of the main
// loop: the delegate may drop its handle from inside the completion, which a button's click runs.
class ShellAlert final : public QVAppAlert {
public:
    explicit ShellAlert(std::unique_ptr<QVAlert> alert) : alert_(std::move(alert)) {}
    ~ShellAlert() override {
        Platform::RunLoop::main().post([alert = std::shared_ptr<QVAlert>(std::move(alert_))] {
            if (alert) alert->close();
        });
    }
    void close() override { alert_->close(); }
    QVAlert& alert() { return *alert_; }

private:
    std::unique_ptr<QVAlert> alert_;
};

QAction* addItem(QMenu& menu, const char* objectName, const char* key, std::function<void()> action) {
    // The designed text is the table's, so localising the tree finds nothing to report.
    QAction* item = menu.addAction(QString::fromStdString(QVLocalizedString(key)));
    item->setObjectName(QLatin1String(objectName));
    item->setProperty(QVL10nPropertyName, QString::fromLatin1(key));
    QObject::connect(item, &QAction::triggered, item, [action = std::move(action)] { action(); });
    return item;
}

QMenu* addSubmenu(QMenu& parent, const char* menuName, const char* itemName, const char* key) {
    QMenu* menu = parent.addMenu(QString::fromStdString(QVLocalizedString(key)));
    menu->setObjectName(QLatin1String(menuName));
    QAction* item = menu->menuAction();
    item->setObjectName(QLatin1String(itemName));
    item->setProperty(QVL10nPropertyName, QString::fromLatin1(key));
    return menu;
}

std::string describe(const QAction* item) {
    if (!item) return "(null)";
    std::string text = "<" + item->objectName().toStdString() + " \"" + item->text().toStdString() + "\"";
    if (const QMenu* submenu = item->menu()) {
        text += " {";
        bool first = true;
        for (const QAction* child : submenu->actions()) {
            if (child->isSeparator()) continue;
            text += first ? " " : ", ";
            text += describe(child);
            first = false;
        }
        text += " }";
    }
    return text + ">";
}

}  // namespace

std::string QVFillPlaceholders(const std::string& format, const std::vector<std::string>& arguments) {
    std::string out;
    out.reserve(format.size());
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == '@') {
                if (next < arguments.size()) out += arguments[next];
                ++next;
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

void QVAppShellInstallInterfaceLocalization() {
    QVL10nInstallInterfaceFileLocalization();
}

QVAppShell::QVAppShell(QVAppWindowFactories factories) : factories_(std::move(factories)) {
    buildMainMenu();
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("mainWindow"));
    mainWindow_ = std::move(window);
    mainMenu_->setBadgeLabel(Platform::Workspace::badgeLabel());
    badgeObserver_ = Platform::Workspace::addBadgeObserver(
        [this, alive = std::weak_ptr<bool>(alive_)](const std::optional<std::string>& label) {
            const auto show = [this, alive, label] {
                if (alive.lock()) mainMenu_->setBadgeLabel(label);
            };
            // The menu is the main thread's.
            if (Platform::RunLoop::main().isCurrent()) show();
            else Platform::RunLoop::main().post(show);
        });
}

QVAppShell::~QVAppShell() {
    Platform::Workspace::removeBadgeObserver(badgeObserver_);
    alive_.reset();
    for (auto& [kind, window] : windows_) window->close();
    windows_.clear();
}

void QVAppShell::setDelegate(std::weak_ptr<QVAppDelegate> delegate) {
    delegate_ = std::move(delegate);
    validateMenuItems();
}

void QVAppShell::withDelegate(const std::function<void(QVAppDelegate&)>& action) {
    if (const auto delegate = delegate_.lock()) action(*delegate);
}

void QVAppShell::buildMainMenu() {
    auto root = std::make_unique<QMenu>();
    root->setObjectName(QStringLiteral("mainMenu"));
    const auto on = [this](void (QVAppDelegate::*action)()) {
        return [this, action] { withDelegate([action](QVAppDelegate& delegate) { (delegate.*action)(); }); };
    };

    QMenu* app = addSubmenu(*root, QVMainMenuItem::appMenu, "appMenuItem", "mainMenu/app/title");
    addItem(*app, QVMainMenuItem::about, "mainMenu/app/about", on(&QVAppDelegate::aboutAction));
    addItem(*app, QVMainMenuItem::preferences, "mainMenu/app/preferences", on(&QVAppDelegate::preferencesAction));
    addItem(*app, QVMainMenuItem::manualConnection, "mainMenu/app/manualConnection",
            on(&QVAppDelegate::manualConnectionAction));
    app->addSeparator();
    addItem(*app, QVMainMenuItem::quit, "mainMenu/app/quit", [this] { terminate(); });

    QMenu* size = addSubmenu(*root, QVMainMenuItem::sizeMenu, QVMainMenuItem::sizeItem, "mainMenu/size/title");
    addItem(*size, QVMainMenuItem::nativeSize, "mainMenu/size/native", on(&QVAppDelegate::nativeSizeAction));
    addItem(*size, QVMainMenuItem::halfSize, "mainMenu/size/half", on(&QVAppDelegate::halfSizeAction));
    addItem(*size, QVMainMenuItem::fullscreen, "mainMenu/size/fullScreen", on(&QVAppDelegate::fullscreenAction));

    QMenu* stats = addSubmenu(*root, QVMainMenuItem::statsMenu, "statsMenuItem", "mainMenu/stats/title");
    addItem(*stats, QVMainMenuItem::networkStats, "mainMenu/stats/show", on(&QVAppDelegate::showNetworkStats));
    addItem(*stats, QVMainMenuItem::startRecording, "mainMenu/stats/startRecording", [this] { toggleRecording(true); });
    addItem(*stats, QVMainMenuItem::stopRecording, "mainMenu/stats/stopRecording", [this] { toggleRecording(false); });
    stats->addSeparator();
    addItem(*stats, QVMainMenuItem::resizeTest, "mainMenu/stats/resizeTest",
            on(&QVAppDelegate::randomizeAndTestWindowResizing));

    QMenu* help = addSubmenu(*root, QVMainMenuItem::helpMenu, "helpMenuItem", "mainMenu/help/title");
    addItem(*help, QVMainMenuItem::support, "mainMenu/help/support", on(&QVAppDelegate::supportAction));
    addItem(*help, QVMainMenuItem::feedback, "mainMenu/help/feedback", on(&QVAppDelegate::feedbackAction));
    addItem(*help, QVMainMenuItem::uninstallRetina, "mainMenu/help/uninstallRetina",
            on(&QVAppDelegate::uninstallRetinaDriverAction))
        ->setVisible(false);

    // Items that cannot act are disabled; checked as their menu opens.
    for (QMenu* menu : {stats, help}) QObject::connect(menu, &QMenu::aboutToShow, menu, [this] { validateMenuItems(); });

    QVL10nLocalizeWidgetTree(root.get());
    mainMenu_ = std::make_unique<Platform::Kit::MainMenu>(std::move(root));
    validateMenuItems();
}

void QVAppShell::validateMenuItems() {
    const auto delegate = delegate_.lock();
    // Recording belongs to the statistics window: start while it is open and not recording, stop
    // while it records.
    const auto stats = delegate ? delegate->statsWindowController() : nullptr;
    setStartRecordingItemEnabled(stats && !stats->isRecording());
    setStopRecordingItemEnabled(stats && stats->isRecording());
    QAction* support = mainMenu_ ? mainMenu_->itemWithName(QVMainMenuItem::support) : nullptr;
    if (support && !delegate) support->setEnabled(false);
    if (support && delegate) {
        const bool hasPage = delegate->supportPageURL().has_value();
        support->setEnabled(hasPage);
        if (hasPage) QVL10nSetL10n(support, "mainMenu/help/support");
        else QVL10nSetL10n(support, "mainMenu/help/noSupportPage");
    }
}

void QVAppShell::toggleRecording(bool start) {
    const auto delegate = delegate_.lock();
    const auto stats = delegate ? delegate->statsWindowController() : nullptr;
    // Recording belongs to the statistics window: without it open there is nothing to record.
    if (!stats || stats->isRecording() == start) {
        beep();
        return;
    }
    stats->toggleRecording();
    validateMenuItems();
}

Platform::Kit::MainMenu::Presentation QVAppShell::installMainMenu(const std::string& title) {
    const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
    return mainMenu_->install(icon, title);
}

void QVAppShell::appendTopLevelItem(QAction* item) {
    mainMenu_->menu()->addAction(item);
    if (auto* window = mainMenu_->menuBarWindow()) {
        if (auto* bar = window->widget()->findChild<QMenuBar*>()) {
            bar->addAction(item);
            // Wide enough for every entry, as when the window was made.
            window->widget()->setMinimumWidth(bar->sizeHint().width());
            window->widget()->adjustSize();
        }
    }
}

QWidget* QVAppShell::mainWindow() const {
    return mainWindow_.get();
}

QWidget* QVAppShell::appWindow(QVAppWindow kind) const {
    const auto found = windows_.find(kind);
    return found == windows_.end() ? nullptr : found->second->widget();
}

// MARK: QVAppUI

uint64_t QVAppShell::modifierFlags() const {
    return Platform::Kit::Application::modifierFlags();
}

long QVAppShell::runModalAlert(const QVAlertSpec& spec) {
    const auto alert = makeAlert(spec);
    return alert->runModal();
}

std::shared_ptr<QVAppAlert> QVAppShell::runAlertOverWicket(const QVAlertSpec& spec,
                                                           std::function<void(long buttonIndex)> completion) {
    auto handle = std::make_shared<ShellAlert>(makeAlert(spec));
    handle->alert().runOverWicketWithCompletionBlock(std::move(completion));
    return handle;
}

bool QVAppShell::isActive() const {
    const auto* application = Platform::Kit::Application::shared();
    return application && application->isActive();
}

void QVAppShell::activateIgnoringOtherApps() {
    if (auto* application = Platform::Kit::Application::shared()) application->activateIgnoringOtherApps(true);
}

void QVAppShell::terminate() {
    if (auto* application = Platform::Kit::Application::shared()) application->terminate();
}

void QVAppShell::beep() {
    Platform::Kit::Application::beep();
}

void QVAppShell::makeMainWindowInvisible() {
    mainWindow_->setWindowOpacity(0.0);
    mainWindow_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

void QVAppShell::setStartRecordingItemEnabled(bool enabled) {
    if (QAction* item = mainMenu_->itemWithName(QVMainMenuItem::startRecording)) item->setEnabled(enabled);
}

void QVAppShell::setStopRecordingItemEnabled(bool enabled) {
    if (QAction* item = mainMenu_->itemWithName(QVMainMenuItem::stopRecording)) item->setEnabled(enabled);
}

std::string QVAppShell::mainMenuDescription() const {
    std::string text = "<mainMenu {";
    bool first = true;
    for (const QAction* item : mainMenu_->menu()->actions()) {
        text += first ? " " : ", ";
        text += describe(item);
        first = false;
    }
    return text + " }>";
}

std::string QVAppShell::sizeMainMenuItemDescription() const {
    return describe(mainMenu_->itemWithName(QVMainMenuItem::sizeItem));
}

void QVAppShell::removeSizeMainMenuItem() {
    QAction* item = mainMenu_->itemWithName(QVMainMenuItem::sizeItem);
    if (!item) return;
    mainMenu_->menu()->removeAction(item);
    if (auto* window = mainMenu_->menuBarWindow())
        if (auto* bar = window->widget()->findChild<QMenuBar*>()) bar->removeAction(item);
    // Gone from the tree too: the submenu owns its item.
    if (QMenu* submenu = item->menu()) delete submenu;
    else delete item;
}

void QVAppShell::setFullscreenItemTitle(const std::string& key) {
    fullscreenKey_ = key;
    if (QAction* item = mainMenu_->itemWithName(QVMainMenuItem::fullscreen))
        QVL10nSetL10n(item, QString::fromStdString(key));
}

void QVAppShell::appendL10nMenu() {
    if (l10nMenu_) return;
    l10nMenu_ = std::make_unique<QVL10nMenuController>();
    l10nMenu_->setRelauncher([] { relaunchAfterDelay(1.5f); });
    appendTopLevelItem(l10nMenu_->menuItem());
}

void QVAppShell::setL10nMenuService(std::shared_ptr<QVL10nService> service) {
    if (l10nMenu_) l10nMenu_->setL10nService(std::move(service));
}

void QVAppShell::appendNexelMenu() {
    if (nexelMenu_) return;
    JXMenuEnvironment environment;
    environment.runModalAlert = [this](const std::string& message, const std::string& informative,
                                       const std::vector<std::string>& buttons) {
        QVAlertSpec alert;
        alert.message = QVAlertText::plain(message);
        alert.informativeText = QVAlertText::plain(informative);
        for (const auto& button : buttons) alert.buttons.push_back(QVAlertText::plain(button));
        return runModalAlert(alert);
    };
    nexelMenu_ = JXMenuController::controller(std::move(environment));
    if (QAction* item = nexelMenu_->menuItem()) appendTopLevelItem(item);
}

void QVAppShell::appendNexelTestMenu() {
    if (nexelTestMenu_) return;
    nexelTestMenu_ = JXTestMenuController::controller();
    if (QAction* item = nexelTestMenu_->menuItem()) appendTopLevelItem(item);
}

void QVAppShell::showUninstallRetinaDriverItem() {
    if (QAction* item = mainMenu_->itemWithName(QVMainMenuItem::uninstallRetina)) item->setVisible(true);
}

void QVAppShell::appendInternalMenu() {
    const auto delegate = delegate_.lock();
    const auto& factory = factories_.internalMenuFactory();
    QAction* item = delegate && factory ? factory(*delegate) : nullptr;
    if (!item) {
        QVLogInfo("The internal menu is not available in this build");
        return;
    }
    appendTopLevelItem(item);
}

bool QVAppShell::reverseAppWindow(QVAppWindow kind, QVScreenManager& manager) {
    const auto delegate = delegate_.lock();
    const QVAppWindowFactories::Factory* factory = factories_.factory(kind);
    std::unique_ptr<QVAppWindowHandle> handle = delegate && factory ? (*factory)(*delegate) : nullptr;
    auto window = handle ? handle->kitWindow() : nullptr;
    if (!window) return false;
    handle.reset();
    manager.reverseToWindowController(std::move(window));
    return true;
}

void QVAppShell::setSelectionToolbarMenus(QVWicketController& wicket) {
    QMenu* root = mainMenu_ ? mainMenu_->menu() : nullptr;
    if (!root) return;
    wicket.setAppMenu(root->findChild<QMenu*>(QLatin1String(QVMainMenuItem::appMenu)));
    wicket.setSizeMenu(root->findChild<QMenu*>(QLatin1String(QVMainMenuItem::sizeMenu)));
}

void QVAppShell::showAppWindow(QVAppWindow kind) {
    if (const auto open = windows_.find(kind); open != windows_.end()) {
        // About and feedback are made anew for every showing; the others come forward.
        if (kind != QVAppWindow::About && kind != QVAppWindow::Feedback) {
            open->second->show();
            return;
        }
        open->second->close();
        windows_.erase(open);
    }
    const auto delegate = delegate_.lock();
    const QVAppWindowFactories::Factory* factory = factories_.factory(kind);
    std::unique_ptr<QVAppWindowHandle> window = delegate && factory ? (*factory)(*delegate) : nullptr;
    if (!window) {
        QVLogInfo("The %@ window is not available in this build", QVAppWindowName(kind));
        // What the delegate keeps for a shown window is released as after a close.
        if (delegate) delegate->windowWillClose(kind);
        return;
    }
    window->setUserCloseHandler([this, kind] {
        // The window's own close is still running: release it on a later turn.
        auto found = windows_.find(kind);
        if (found == windows_.end()) return;
        Platform::RunLoop::main().post([released = std::shared_ptr<QVAppWindowHandle>(std::move(found->second))] {});
        windows_.erase(found);
        withDelegate([kind](QVAppDelegate& delegate) { delegate.windowWillClose(kind); });
    });
    QVAppWindowHandle& shown = *window;
    windows_[kind] = std::move(window);
    shown.show();
}

void QVAppShell::closeAppWindow(QVAppWindow kind) {
    const auto found = windows_.find(kind);
    if (found == windows_.end()) return;
    auto window = std::move(found->second);
    windows_.erase(found);
    window->close();
}

// MARK: Kit application callbacks

void QVAppShell::applicationDidFinishLaunching() {
    withDelegate([](QVAppDelegate& delegate) { delegate.applicationDidFinishLaunching(); });
    if (Platform::UserDefaults::standard().boolForKey(QVIncludeInternalDebugMenuKey)) appendInternalMenu();
}

void QVAppShell::applicationDidBecomeActive() {
    withDelegate([](QVAppDelegate& delegate) { delegate.applicationDidBecomeActive(); });
}

void QVAppShell::applicationWillResignActive() {
    withDelegate([](QVAppDelegate& delegate) { delegate.applicationWillResignActive(); });
}

Platform::Kit::TerminateReply QVAppShell::applicationShouldTerminate() {
    const auto delegate = delegate_.lock();
    if (delegate && !delegate->applicationShouldTerminate(QVTerminationRequest::Quit))
        return Platform::Kit::TerminateReply::Cancel;
    return Platform::Kit::TerminateReply::Now;
}

void QVAppShell::applicationWillTerminate() {
    withDelegate([](QVAppDelegate& delegate) { delegate.applicationWillTerminate(); });
}
