// The widget shell in Qt's offscreen platform, with the program's bundle as the main bundle: alerts
// and their completions, the main menu's tree and its titles, the menu-bar window shown without a
// tray host, and the program's windows through their factories.
#include <WicketApp/QVAppLibraryWindows.h>
#include <WicketApp/QVAppShell.h>

#include <Wicket/QVAppDelegate.h>

#include <QVTestSupport/MainLoopWait.h>

#include <CorvexFoundation/QVCrashReporterLog.h>
#include <L10n/QVL10nMenuController.h>
#include <Nexel/JXMenuController.h>
#include <Nexel/JXTestMenuController.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <RuntimeSystem_v2/XRNexelSystem.h>
#include <Platform/Base/KeyValueObserving.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Kit/TextFit.h>
#include <Platform/Kit/Window.h>

#include <Platform/Kit/Application.h>
#include <QRCode/QVQRCodeServerWindowController.h>
#include <ServerPreferencesUI/QVPreferencesWindowController.h>

#include <QAbstractButton>
#include <QAction>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QTabWidget>
#include <QTextBrowser>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "KitTestSupport.h"

namespace {

using namespace std::chrono_literals;

QVAlertSpec pairingSpec(const std::string& name) {
    QVAlertSpec spec;
    spec.message = QVAlertText::key("serverAllowAlert/titleFormat", {name});
    spec.informativeText = QVAlertText::key("serverAllowAlert/messageFormat", {name});
    spec.buttons = {QVAlertText::key("serverAllowAlert/allow"), QVAlertText::key("serverAllowAlert/deny")};
    return spec;
}

// The visible top-level window of that title; null when there is none.
QWidget* visibleWindowTitled(const std::string& title) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowTitle().toStdString() == title) return widget;
    return nullptr;
}

QPushButton* buttonTitled(QWidget& window, const char* title) {
    for (QPushButton* button : window.findChildren<QPushButton*>())
        if (button->text() == QLatin1String(title)) return button;
    return nullptr;
}

int logLinesWith(const std::string& text) {
    int found = 0;
    for (const auto& line : QVCrashReporterLogLines()) found += line.find(text) != std::string::npos;
    return found;
}

TEST(QVFillPlaceholdersTest, FillsInOrderAndNeverReadsAnArgumentAsAFormat) {
    const struct {
        const char* format;
        std::vector<std::string> arguments;
        const char* expected;
    } cases[] = {
        {"Allow “%@” to connect?", {"Studio"}, "Allow “Studio” to connect?"},
        {"%@ and %@", {"a", "b"}, "a and b"},
        {"%@ wins", {"%@ %s %n %%"}, "%@ %s %n %% wins"},
        {"100%% of %@", {"x"}, "100% of x"},
        {"missing: %@ %@", {"one"}, "missing: one "},
        {"trailing %", {}, "trailing %"},
    };
    for (const auto& c : cases) EXPECT_EQ(QVFillPlaceholders(c.format, c.arguments), c.expected) << c.format;
}

// The connectivity preferences' network switch, fixed.
struct FixedNetwork final : Platform::KeyValueObservable {
    explicit FixedNetwork(bool on) {
        defineKey("netEnabled", [on] { return Platform::BoxedValue(on); }, [](const Platform::BoxedValue&) {});
    }
};

class AppShellTest : public ::testing::Test {
protected:
    std::shared_ptr<QVAppShell> shell = std::make_shared<QVAppShell>();
};

TEST_F(AppShellTest, AlertShowsTheLookedUpTextsAndCompletesOnceWithTheButtonsIndex) {
    const struct {
        const char* press;  // a button's title, or null for a close by the program
        long expected;
    } cases[] = {{"Allow", 0}, {"Deny", 1}, {nullptr, QVAlertNotFound}};
    for (const auto& c : cases) {
        std::vector<long> results;
        auto alert = shell->runAlertOverWicket(pairingSpec("Studio"), [&](long index) { results.push_back(index); });
        EXPECT_TRUE(results.empty()) << "never completes inside the call";
        QWidget* window = visibleWindowTitled("Allow “Studio” to connect?");
        ASSERT_NE(window, nullptr);
        bool informative = false;
        for (QLabel* label : window->findChildren<QLabel*>())
            informative |= label->text().startsWith(QStringLiteral("“Studio” wants to use this computer"));
        EXPECT_TRUE(informative);
        if (c.press) {
            QPushButton* button = buttonTitled(*window, c.press);
            ASSERT_NE(button, nullptr);
            button->click();
        } else {
            alert->close();
        }
        alert->close();  // a second completion would be a fault
        EXPECT_EQ(results, std::vector<long>{c.expected});
        EXPECT_FALSE(window->isVisible());
    }
}

TEST_F(AppShellTest, DroppingTheAlertInsideItsCompletionIsSafe) {
    std::shared_ptr<QVAppAlert> alert;
    int completions = 0;
    alert = shell->runAlertOverWicket(pairingSpec("Tab"), [&](long) {
        ++completions;
        alert.reset();
    });
    QWidget* window = visibleWindowTitled("Allow “Tab” to connect?");
    ASSERT_NE(window, nullptr);
    buttonTitled(*window, "Allow")->click();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(alert, nullptr);
    // The alert itself goes on a later turn of the main loop.
    EXPECT_TRUE(runMainLoopUntil([] { return visibleWindowTitled("Allow “Tab” to connect?") == nullptr; }));
}

TEST_F(AppShellTest, ModalAlertAnswersFromTheFirstButtonReturnWithLiteralTextsKept) {
    QVAlertSpec spec;
    spec.message = QVAlertText::plain("Cannot start Quillon server");
    spec.informativeText = QVAlertText::plain("Perhaps another server is running?");
    spec.buttons = {QVAlertText::plain("Quit"), QVAlertText::key("Cancel")};
    spec.windowLevel = 27;
    for (const auto& [press, expected] : std::vector<std::pair<const char*, long>>{
             {"Quit", QVAlertFirstButtonReturn}, {"Cancel", QVAlertSecondButtonReturn}}) {
        int level = -1;
        Platform::RunLoop::main().post([&, press = press] {
            QWidget* window = visibleWindowTitled("Cannot start Quillon server");
            ASSERT_NE(window, nullptr);
            level = Platform::Kit::Window::windowForWidget(window)->level();
            buttonTitled(*window, press)->click();
        });
        EXPECT_EQ(shell->runModalAlert(spec), expected);
        EXPECT_EQ(level, 27);
    }
}

TEST_F(AppShellTest, MainMenuTreeHasEveryItemTitledFromTheTable) {
    const struct {
        const char* item;
        const char* title;
    } items[] = {
        {"appMenuItem", "Nexel View"},
        {QVMainMenuItem::about, "About Nexel View"},
        {QVMainMenuItem::preferences, "Preferences…"},
        {QVMainMenuItem::manualConnection, "Manual Connection…"},
        {QVMainMenuItem::quit, "Quit Nexel View"},
        {QVMainMenuItem::sizeItem, "Size"},
        {QVMainMenuItem::nativeSize, "Native Size"},
        {QVMainMenuItem::halfSize, "Half Size"},
        {QVMainMenuItem::fullscreen, "Full Screen"},
        {QVMainMenuItem::networkStats, "Network Statistics"},
        {QVMainMenuItem::startRecording, "Start Recording"},
        {QVMainMenuItem::stopRecording, "Stop Recording"},
        {QVMainMenuItem::resizeTest, "Random Resize Test"},
        {QVMainMenuItem::support, "Nexel View Help"},
        {QVMainMenuItem::feedback, "Send Feedback…"},
    };
    for (const auto& i : items) {
        QAction* action = shell->mainMenu().itemWithName(i.item);
        ASSERT_NE(action, nullptr) << i.item;
        EXPECT_EQ(action->text().toStdString(), i.title) << i.item;
    }
    EXPECT_EQ(shell->mainMenu().menu()->actions().size(), 4);

    shell->setStopRecordingItemEnabled(false);
    EXPECT_FALSE(shell->mainMenu().itemWithName(QVMainMenuItem::stopRecording)->isEnabled());
    shell->setFullscreenItemTitle("mainMenu/size/exitFullScreen");
    EXPECT_EQ(shell->mainMenu().itemWithName(QVMainMenuItem::fullscreen)->text(), QStringLiteral("Exit Full Screen"));

    EXPECT_NE(shell->sizeMainMenuItemDescription().find("Native Size"), std::string::npos);
    EXPECT_NE(shell->mainMenuDescription().find("Quit Nexel View"), std::string::npos);
    shell->removeSizeMainMenuItem();
    EXPECT_EQ(shell->mainMenu().itemWithName(QVMainMenuItem::sizeItem), nullptr);
    EXPECT_EQ(shell->mainMenuDescription().find("Native Size"), std::string::npos);
}

TEST_F(AppShellTest, ItemsThatCannotActAreDisabledAndSayWhy) {
    QAction* start = shell->mainMenu().itemWithName(QVMainMenuItem::startRecording);
    QAction* stop = shell->mainMenu().itemWithName(QVMainMenuItem::stopRecording);
    QAction* support = shell->mainMenu().itemWithName(QVMainMenuItem::support);
    QMenu* stats = shell->mainMenu().itemWithName("statsMenuItem")->menu();
    QMenu* help = shell->mainMenu().itemWithName("helpMenuItem")->menu();
    ASSERT_TRUE(start && stop && support && stats && help);
    // Before set-up: no statistics window, so nothing to record.
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(stop->isEnabled());
    for (const std::string& helpURL : {std::string("https://help.nexelview.invalid/"), std::string("https://help.example.org/")}) {
        SCOPED_TRACE(helpURL);
        QVAppDelegate::Environment environment;
        environment.ui = shell;
        environment.product.nexelView = true;
        environment.connectivityPreferences = std::make_shared<FixedNetwork>(true);
        environment.nexelHelpURL = helpURL;
        auto delegate = QVAppDelegate::create(environment);
        shell->setDelegate(delegate);
        start->setEnabled(true);
        Q_EMIT stats->aboutToShow();
        Q_EMIT help->aboutToShow();
        EXPECT_FALSE(start->isEnabled());
        EXPECT_FALSE(stop->isEnabled());
        const bool set = helpURL.find(".invalid") == std::string::npos;
        EXPECT_EQ(support->isEnabled(), set);
        EXPECT_EQ(support->text().toStdString(), set ? "Nexel View Help" : "No Help Page Is Set");
        shell->setDelegate({});
    }
}

TEST_F(AppShellTest, WithoutATrayHostTheMenuIsTheMenuBarOfItsOwnWindow) {
    ASSERT_EQ(shell->installMainMenu("Nexel View"), Platform::Kit::MainMenu::Presentation::MenuBarWindow);
    Platform::Kit::Window* window = shell->mainMenu().menuBarWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), "Nexel View");
    // A menu appended after the window was made joins its bar too.
    shell->appendL10nMenu();
    ASSERT_NE(shell->l10nMenuController(), nullptr);
    auto* bar = window->widget()->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->actions().size(), 5);
    EXPECT_EQ(bar->actions().back(), shell->l10nMenuController()->menuItem());
    EXPECT_MATCHES_GOLDEN(renderedWidget(*window->widget()), "MenuBarWindow");
}

TEST_F(AppShellTest, TheDisplayDeviceMenusJoinTheEndOfTheMainMenuOnceAndAct) {
    shell->installMainMenu("Nexel View");
    QMenu* root = shell->mainMenu().menu();
    const qsizetype before = root->actions().size();
    shell->appendNexelMenu();
    shell->appendNexelTestMenu();
    shell->appendNexelMenu();  // once only
    shell->appendNexelTestMenu();
    ASSERT_NE(shell->nexelMenuController(), nullptr);
    ASSERT_NE(shell->nexelTestMenuController(), nullptr);
    ASSERT_EQ(root->actions().size(), before + 2);
    EXPECT_EQ(root->actions()[before], shell->nexelMenuController()->menuItem());
    EXPECT_EQ(root->actions()[before]->text(), "Nexel");
    EXPECT_EQ(root->actions()[before + 1], shell->nexelTestMenuController()->menuItem());
    EXPECT_EQ(root->actions()[before + 1]->text(), "Nexel Test");

    // The test menu's item simulates a plug through the runtime test mode, and back.
    const auto testMode = XRGlobal::globalSystem()->nexel()->testMode();
    const bool mode = testMode->value();
    shell->nexelTestMenuController()->devicePlugItem()->trigger();
    EXPECT_EQ(testMode->value(), !mode);
    shell->nexelTestMenuController()->devicePlugItem()->trigger();
    EXPECT_EQ(testMode->value(), mode);

    // The retina driver's removal item: hidden until the display product shows it.
    QAction* uninstall = shell->mainMenu().itemWithName(QVMainMenuItem::uninstallRetina);
    ASSERT_NE(uninstall, nullptr);
    EXPECT_FALSE(uninstall->isVisible());
    EXPECT_EQ(uninstall->text(), "Remove the Retina Driver");
    shell->showUninstallRetinaDriverItem();
    EXPECT_TRUE(uninstall->isVisible());
}

TEST_F(AppShellTest, PairingAlertGolden) {
    auto alert = shell->runAlertOverWicket(pairingSpec("Studio iPad"), [](long) {});
    QWidget* window = visibleWindowTitled("Allow “Studio iPad” to connect?");
    ASSERT_NE(window, nullptr);
    EXPECT_MATCHES_GOLDEN(renderedWidget(*window), "PairingAlert");
    alert->close();
}

// A window the tests make: records its showings and closes.
struct FakeWindows {
    int made = 0, shown = 0, closed = 0;
    std::vector<QWidget*> widgets;
    QVAppWindowFactories::Factory factory() {
        return [this](QVAppDelegate&) -> std::unique_ptr<QVAppWindowHandle> {
            struct Handle final : QVAppWindowHandle {
                FakeWindows* owner;
                std::unique_ptr<Platform::Kit::Window> window =
                    std::make_unique<Platform::Kit::Window>(std::make_unique<QWidget>());
                QWidget* widget() const override { return window->widget(); }
                void show() override {
                    ++owner->shown;
                    window->makeKeyAndOrderFront();
                }
                void close() override {
                    ++owner->closed;
                    window->setCloseHandler(nullptr);
                    window->close();
                }
                void setUserCloseHandler(std::function<void()> handler) override {
                    window->setCloseHandler(std::move(handler));
                }
            };
            auto handle = std::make_unique<Handle>();
            handle->owner = this;
            ++made;
            widgets.push_back(handle->widget());
            return handle;
        };
    }
};

TEST_F(AppShellTest, WindowsComeFromTheirFactoriesAndAMissingOneIsLoggedAsNotAvailable) {
    QVAppDelegate::Environment environment;
    environment.ui = shell;
    environment.product.nexelView = true;  // the window actions run before the boot
    auto delegate = QVAppDelegate::create(environment);
    shell->setDelegate(delegate);

    QVCrashReporterLogClear();
    delegate->preferencesAction();
    EXPECT_EQ(logLinesWith("The Preferences window is not available in this build"), 1);
    EXPECT_EQ(shell->appWindow(QVAppWindow::Preferences), nullptr);

    FakeWindows preferences;
    shell->windowFactories().setFactory(QVAppWindow::Preferences, preferences.factory());
    delegate->preferencesAction();  // nothing was kept open: this one shows
    ASSERT_EQ(preferences.made, 1);
    delegate->preferencesAction();  // open: nothing new
    EXPECT_EQ(preferences.made, 1);
    EXPECT_EQ(shell->appWindow(QVAppWindow::Preferences), preferences.widgets[0]);

    // The user closes it: released, and the next action makes a new one.
    Platform::Kit::Window::windowForWidget(preferences.widgets[0])->close();
    EXPECT_EQ(shell->appWindow(QVAppWindow::Preferences), nullptr);
    delegate->preferencesAction();
    EXPECT_EQ(preferences.made, 2);

    // A program's close reports nothing and lets the window go.
    shell->closeAppWindow(QVAppWindow::Preferences);
    EXPECT_EQ(preferences.closed, 1);
    EXPECT_EQ(shell->appWindow(QVAppWindow::Preferences), nullptr);

    // About is made anew for every showing.
    FakeWindows about;
    shell->windowFactories().setFactory(QVAppWindow::About, about.factory());
    delegate->aboutAction();
    delegate->aboutAction();
    EXPECT_EQ(about.made, 2);
    EXPECT_EQ(about.closed, 1);
    shell->closeAppWindow(QVAppWindow::About);
    shell->setDelegate({});
}

TEST_F(AppShellTest, TheBuiltInWindowsOpen) {
    QVAppDelegate::Environment environment;
    environment.ui = shell;
    environment.product.nexelView = true;
    auto delegate = QVAppDelegate::create(environment);
    shell->setDelegate(delegate);
    for (const QVAppWindow kind : {QVAppWindow::About, QVAppWindow::Feedback, QVAppWindow::ManualConnection}) {
        shell->showAppWindow(kind);
        QWidget* window = shell->appWindow(kind);
        ASSERT_NE(window, nullptr) << QVAppWindowName(kind);
        EXPECT_TRUE(window->isVisible()) << QVAppWindowName(kind);
        if (kind == QVAppWindow::ManualConnection) {  // above the selection windows
            ASSERT_TRUE(Platform::Kit::Window::windowForWidget(window));
            EXPECT_EQ(Platform::Kit::Window::windowForWidget(window)->level(), 27);
        }
        shell->closeAppWindow(kind);
        EXPECT_EQ(shell->appWindow(kind), nullptr);
    }
    shell->setDelegate({});
}

TEST_F(AppShellTest, ThePreferencesWindowOfItsLibraryOpensOnceRegistered) {
    QVAppDelegate::Environment environment;
    environment.ui = shell;
    environment.product.nexelView = true;
    auto delegate = QVAppDelegate::create(environment);
    shell->setDelegate(delegate);
    shell->showAppWindow(QVAppWindow::Preferences);
    EXPECT_EQ(shell->appWindow(QVAppWindow::Preferences), nullptr);
    QVAppShellRegisterLibraryWindows(*shell);
    shell->showAppWindow(QVAppWindow::Preferences);
    QWidget* window = shell->appWindow(QVAppWindow::Preferences);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    shell->closeAppWindow(QVAppWindow::Preferences);
    EXPECT_EQ(shell->appWindow(QVAppWindow::Preferences), nullptr);
    shell->setDelegate({});
}

TEST_F(AppShellTest, MenuItemsDriveTheDelegate) {
    // The network is on: manual connection shows the QR code rather than explaining.
    QVAppDelegate::Environment environment;
    environment.ui = shell;
    environment.product.nexelView = true;
    environment.connectivityPreferences = std::make_shared<FixedNetwork>(true);
    // Not booted: the network is not held off only while Wi-Fi is off in the settings.
    const auto wifi = XRGlobal::globalSystem()->connectivity()->wifiEnabled();
    const bool wifiSetting = wifi->value();
    wifi->setValue(false);
    auto delegate = QVAppDelegate::create(environment);
    shell->setDelegate(delegate);
    const struct {
        const char* item;
        QVAppWindow window;
    } cases[] = {
        {QVMainMenuItem::about, QVAppWindow::About},
        {QVMainMenuItem::feedback, QVAppWindow::Feedback},
        {QVMainMenuItem::manualConnection, QVAppWindow::ManualConnection},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell->appWindow(c.window), nullptr) << c.item;
        shell->mainMenu().itemWithName(c.item)->trigger();
        EXPECT_NE(shell->appWindow(c.window), nullptr) << c.item;
        shell->closeAppWindow(c.window);
    }
    QVCrashReporterLogClear();
    shell->mainMenu().itemWithName(QVMainMenuItem::preferences)->trigger();
    EXPECT_EQ(logLinesWith("The Preferences window is not available in this build"), 1);
    shell->setDelegate({});
    wifi->setValue(wifiSetting);
}

}  // namespace

// MARK: The windows as the program shows them, with its own table

namespace {

// Every text the window shows: its title, labels, buttons, tabs and its browser's page.
std::vector<std::string> shownTexts(QWidget& window) {
    std::vector<std::string> texts{window.windowTitle().toStdString()};
    if (auto* kit = Platform::Kit::Window::windowForWidget(&window)) texts.push_back(kit->title());
    for (QLabel* label : window.findChildren<QLabel*>()) texts.push_back(label->text().toStdString());
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) texts.push_back(button->text().toStdString());
    for (QTabWidget* tabs : window.findChildren<QTabWidget*>())
        for (int i = 0; i < tabs->count(); ++i) texts.push_back(tabs->tabText(i).toStdString());
    for (QTextBrowser* page : window.findChildren<QTextBrowser*>()) texts.push_back(page->toPlainText().toStdString());
    return texts;
}

// No raw key or missing-string marker, and every visible label and button has room for its text.
void expectTextsShownWhole(QWidget& window, const std::string& name) {
    SCOPED_TRACE(name);
    for (const std::string& text : shownTexts(window)) {
        EXPECT_EQ(text.find("L10n("), std::string::npos) << text;
        EXPECT_EQ(text.find("MISSING"), std::string::npos) << text;
    }
    std::vector<std::string> clipped;
    for (const auto& text : Platform::Kit::clippedTexts(window)) clipped.push_back(describe(text));
    EXPECT_EQ(clipped, std::vector<std::string>{});
}

QWidget* waitForVisibleWindowTitled(const std::string& title) {
    QWidget* found = nullptr;
    runMainLoopUntil([&] { return (found = visibleWindowTitled(title)) != nullptr; });
    return found;
}

}  // namespace

TEST_F(AppShellTest, TheProgramsWindowsShowItsOwnTextsWhole) {
    // As the program starts: interface files take their texts from the table.
    QVAppShellInstallInterfaceLocalization();
    QVAppDelegate::Environment environment;
    environment.ui = shell;
    environment.product.nexelView = true;
    auto network = std::make_shared<FixedNetwork>(false);
    environment.connectivityPreferences = network;
    auto delegate = QVAppDelegate::create(environment);
    shell->setDelegate(delegate);
    QVAppShellRegisterLibraryWindows(*shell);

    // About: the credits faded in.
    shell->showAppWindow(QVAppWindow::About);
    QWidget* about = shell->appWindow(QVAppWindow::About);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(Platform::Kit::Window::windowForWidget(about)->title(), "About Nexel View");
    EXPECT_TRUE(about->findChild<QLabel*>("_versionTextField")->text().startsWith("Version "));
    auto* credits = about->findChild<QTextBrowser*>("_creditsWebView");
    ASSERT_NE(credits, nullptr);
    EXPECT_TRUE(runMainLoopUntil([&] {
        auto* fade = qobject_cast<QGraphicsOpacityEffect*>(credits->graphicsEffect());
        return fade && fade->opacity() >= 1;
    }));
    expectTextsShownWhole(*about, "About");
    EXPECT_MATCHES_GOLDEN(renderedWidget(*about), "WindowAbout");
    shell->closeAppWindow(QVAppWindow::About);

    // Feedback, with the address a copy of the program has by default: none set.
    shell->showAppWindow(QVAppWindow::Feedback);
    QWidget* feedback = shell->appWindow(QVAppWindow::Feedback);
    ASSERT_NE(feedback, nullptr);
    EXPECT_EQ(Platform::Kit::Window::windowForWidget(feedback)->title(), "Send Feedback");
    EXPECT_FALSE(feedback->findChild<QAbstractButton*>("_feedbackButton")->isEnabled());
    EXPECT_GE(feedback->width(), 400);
    EXPECT_GE(feedback->height(), 180);
    expectTextsShownWhole(*feedback, "Feedback");
    EXPECT_MATCHES_GOLDEN(renderedWidget(*feedback), "WindowFeedback");
    shell->closeAppWindow(QVAppWindow::Feedback);

    // The manual-pairing window with an address and without one.
    const auto fixedSources = [](QVQRCodeInterfaces interfaces) {
        return QVQRCodeImageRep::Sources{[] { return std::optional<std::string>("studio-pc"); },
                                         [interfaces] { return interfaces; },
                                         [] { return std::optional<std::string>("1234-5678-9012-3456"); },
                                         [](std::string_view name) { return name == "wlan0"; }};
    };
    for (const auto& [interfaces, golden] : std::vector<std::pair<QVQRCodeInterfaces, const char*>>{
             {{{"wlan0", "192.168.1.20"}}, "WindowManualConnection"}, {{}, "WindowManualConnectionNoAddress"}}) {
        QVQRCodeServerWindowController window(fixedSources(interfaces));
        window.showWindow();
        expectTextsShownWhole(window, golden);
        EXPECT_MATCHES_GOLDEN(renderedWidget(window), golden);
    }

    // Manual connection before the set-up finished, with Wi-Fi on and off in the settings.
    const auto wifi = XRGlobal::globalSystem()->connectivity()->wifiEnabled();
    const bool wifiSetting = wifi->value();
    for (const auto& [on, title, golden] : std::vector<std::tuple<bool, std::string, const char*>>{
             {true, "The network is held off until set-up finishes", "WindowManualConnectionHeldOff"},
             {false, "Wi-Fi is off", "WindowManualConnectionWiFiOff"}}) {
        wifi->setValue(on);
        bool seen = false;
        Platform::RunLoop::main().post([&, title = title, golden = golden] {
            QWidget* alert = visibleWindowTitled(title);
            ASSERT_NE(alert, nullptr);
            seen = true;
            expectTextsShownWhole(*alert, golden);
            EXPECT_MATCHES_GOLDEN(renderedWidget(*alert), golden);
            buttonTitled(*alert, "OK")->click();
        });
        delegate->manualConnectionAction();
        EXPECT_TRUE(seen) << golden;
    }
    wifi->setValue(wifiSetting);

    // Network statistics without a tablet.
    delegate->showNetworkStats();
    QWidget* noTablet = waitForVisibleWindowTitled("No tablet is connected");
    ASSERT_NE(noTablet, nullptr);
    expectTextsShownWhole(*noTablet, "NetworkStatisticsNoTablet");
    EXPECT_MATCHES_GOLDEN(renderedWidget(*noTablet), "WindowNetworkStatisticsNoTablet");
    buttonTitled(*noTablet, "OK")->click();
    EXPECT_TRUE(runMainLoopUntil([] { return visibleWindowTitled("No tablet is connected") == nullptr; }));

    // Preferences: connectivity and the display device's tab, then the debug tab (Alt held).
    shell->showAppWindow(QVAppWindow::Preferences);
    QWidget* preferences = shell->appWindow(QVAppWindow::Preferences);
    ASSERT_NE(preferences, nullptr);
    auto* tabs = preferences->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 2);
    for (const auto& [index, golden] : std::vector<std::pair<int, const char*>>{
             {0, "WindowPreferencesConnectivity"}, {1, "WindowPreferencesDisplayDevice"}}) {
        tabs->setCurrentIndex(index);
        expectTextsShownWhole(*preferences, golden);
        EXPECT_MATCHES_GOLDEN(renderedWidget(*preferences), golden);
    }
    shell->closeAppWindow(QVAppWindow::Preferences);
    auto debug = QVPreferencesWindowController::create({}, Platform::Kit::AlternateKeyMask);
    ASSERT_TRUE(debug);
    debug->showWindow();
    expectTextsShownWhole(*debug->window().widget(), "WindowPreferencesDebug");
    EXPECT_MATCHES_GOLDEN(renderedWidget(*debug->window().widget()), "WindowPreferencesDebug");
    debug.reset();
    shell->setDelegate({});
}
