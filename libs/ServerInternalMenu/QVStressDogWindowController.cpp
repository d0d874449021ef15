#include "QVStressDogWindowController.h"

#include <ServerInternalMenu/QVInternalMenuBundle.h>

#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVConnectivity.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Kit/InterfaceLoader.h>
#include <ScreenManagerUI/QVScreenManager.h>
#include <ScreenManagerUI/QVScreenSelection.h>

#include <QLabel>
#include <QPalette>
#include <QPushButton>

#include <syslog.h>

namespace {

inline constexpr const char* kStressDogErrorDomain = "QVStressDog";

// The shared preferences switch the network interface, then the USB interface. Each one that is
// missing or did not follow is reported; the other one is still switched.
bool switchConnectivityInterfaces(bool enabled, QVError* error) {
    QVConnectivity& preferences = QVConnectivity::connectivityPreferences();
    preferences.setEnabled(enabled);
    std::string failed;
    if (preferences.netEnabled() != enabled) failed = "network";
    if (preferences.wireEnabled() != enabled) failed += failed.empty() ? "USB" : " and USB";
    if (failed.empty()) return true;
    QVSetError(error, kStressDogErrorDomain, 1,
               "the " + failed + " interface did not switch " + (enabled ? "on" : "off"));
    return false;
}

void writeSystemLog(const std::string& line) {
    syslog(LOG_NOTICE, "%s", line.c_str());
}

}  // namespace

QVStressDogWindowController& QVStressDogWindowController::sharedDog() {
    // Never released: its timers may run until the process ends.
    static auto* dog = new QVStressDogWindowController();
    return *dog;
}

QVStressDogWindowController::QVStressDogWindowController() : QVStressDogWindowController(Environment{}) {}

QVStressDogWindowController::QVStressDogWindowController(Environment environment)
    : environment_(std::move(environment)) {
    if (!environment_.switchInterfaces) environment_.switchInterfaces = switchConnectivityInterfaces;
    if (!environment_.systemLog) environment_.systemLog = writeSystemLog;
    std::unique_ptr<QWidget> contents = Platform::Kit::InterfaceLoader::load(QVInternalMenuBundle(), environment_.interfaceName);
    if (!contents) return;
    QWidget& root = *contents;
    using Platform::Kit::InterfaceLoader;
    network_.label = InterfaceLoader::outlet<QLabel>(root, "_networkLabel");
    network_.startButton = InterfaceLoader::outlet<QPushButton>(root, "_networkStartButton");
    network_.stopButton = InterfaceLoader::outlet<QPushButton>(root, "_networkStopButton");
    wicket_.label = InterfaceLoader::outlet<QLabel>(root, "_wicketLabel");
    wicket_.startButton = InterfaceLoader::outlet<QPushButton>(root, "_wicketStartButton");
    wicket_.stopButton = InterfaceLoader::outlet<QPushButton>(root, "_wicketStopButton");
    const auto connect = [](QPushButton* button, auto action) {
        if (button) QObject::connect(button, &QPushButton::clicked, action);
    };
    connect(network_.startButton, [this] { networkTestStart(); });
    connect(network_.stopButton, [this] { networkTestStop(); });
    connect(wicket_.startButton, [this] { wicketTestStart(); });
    connect(wicket_.stopButton, [this] { wicketTestStop(); });
    const QString title = root.windowTitle();
    window_ = std::make_unique<Platform::Kit::Window>(std::move(contents));
    window_->setTitle(title.toStdString());
}

QVStressDogWindowController::~QVStressDogWindowController() {
    for (auto* timer : {&network_.timer, &reenableTimer_, &wicket_.timer})
        if (*timer) (*timer)->invalidate();
}

void QVStressDogWindowController::showWindow() {
    if (!window_) return;
    window_->center();
    window_->makeKeyAndOrderFront();
}

void QVStressDogWindowController::showRunning(StressTest& test, bool running) {
    if (test.label) {
        if (running) {
            QPalette palette = test.label->palette();
            palette.setColor(QPalette::Window, Qt::red);
            test.label->setPalette(palette);
        }
        test.label->setAutoFillBackground(running);
        test.label->update();
    }
    if (test.startButton) test.startButton->setEnabled(!running);
    if (test.stopButton) test.stopButton->setEnabled(running);
}

void QVStressDogWindowController::start(StressTest& test, std::chrono::milliseconds interval,
                                        void (QVStressDogWindowController::*tick)()) {
    if (test.timer) return;
    test.timer = Platform::RunLoop::main().scheduleTimer(interval, true, [this, tick](Platform::Timer&) { (this->*tick)(); });
    showRunning(test, true);
}

void QVStressDogWindowController::stop(StressTest& test) {
    if (!test.timer) return;
    test.timer->invalidate();
    test.timer.reset();
    showRunning(test, false);
}

void QVStressDogWindowController::networkTestStart() {
    start(network_, kNetworkInterval, &QVStressDogWindowController::networkTick);
}

// A re-enable still pending runs: stopping never leaves the interfaces off.
void QVStressDogWindowController::networkTestStop() {
    stop(network_);
}

void QVStressDogWindowController::wicketTestStart() {
    start(wicket_, kWicketInterval, &QVStressDogWindowController::wicketTick);
}

void QVStressDogWindowController::wicketTestStop() {
    stop(wicket_);
}

void QVStressDogWindowController::networkTick() {
    environment_.systemLog("Yo");
    setInterfacesEnabled(false);
    if (reenableTimer_) reenableTimer_->invalidate();
    reenableTimer_ = Platform::RunLoop::main().scheduleTimer(kReenableDelay, false, [this](Platform::Timer&) {
        setInterfacesEnabled(true);
    });
}

void QVStressDogWindowController::setInterfacesEnabled(bool enabled) {
    QVLogInfo(enabled ? "QVConnectivity enabled=YES" : "QVConnectivity enabled=NO");
    QVError error;
    if (!environment_.switchInterfaces(enabled, &error)) QVLogError("Stress test: %@", error);
}

void QVStressDogWindowController::wicketTick() {
    environment_.systemLog("Yo");
    const Platform::Size clientSize = wicketCount_ % 2 == 0 ? Platform::Size{1200, 900} : Platform::Size{400, 300};
    ++wicketCount_;
    if (!screenManager_) return;
    screenManager_->setScreenSelection(QVScreenSelection::defaultSelectionForClientSize(clientSize));
}
