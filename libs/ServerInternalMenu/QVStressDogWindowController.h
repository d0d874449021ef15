#pragma once
// The stress tool: a small window whose two repeating timers switch the connectivity interfaces
// off and back on (every 6 s, 0.1 s apart) and change the screen selection (every 1 s, between a
// 1200 × 900 and a 400 × 300 tablet). Its window comes from the interface file of the class's name
// in this library's bundle. Timers and the delayed re-enable are Platform timers on the main run
// loop, so a virtual clock drives them; they belong to the controller and end with it.
//
// The application uses one shared instance (sharedDog(), never released); tests make their own
// with fake interface switching. Main thread only.
#include <Platform/Base/QVError.h>
#include <Platform/Base/Timer.h>
#include <Platform/Kit/Window.h>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QVScreenManager;

class QVStressDogWindowController {
public:
    struct Environment {
        // Switches the interfaces (network, then USB) off or on; false with the error when one of
        // them did not follow. Default: QVConnectivity's preferences.
        std::function<bool(bool enabled, QVError* error)> switchInterfaces;
        // Writes one line to the system log; default syslog(3).
        std::function<void(const std::string& line)> systemLog;
        // The interface file to load (tests name a missing one).
        std::string interfaceName = "QVStressDogWindowController";
    };

    static constexpr std::chrono::milliseconds kNetworkInterval{6000};
    static constexpr std::chrono::milliseconds kReenableDelay{100};
    static constexpr std::chrono::milliseconds kWicketInterval{1000};

    static QVStressDogWindowController& sharedDog();
    QVStressDogWindowController();
    explicit QVStressDogWindowController(Environment environment);
    ~QVStressDogWindowController();
    QVStressDogWindowController(const QVStressDogWindowController&) = delete;
    QVStressDogWindowController& operator=(const QVStressDogWindowController&) = delete;

    // Held weakly by address: the screen manager lives for the whole process.
    void setScreenManager(QVScreenManager* screenManager) { screenManager_ = screenManager; }
    QVScreenManager* screenManager() const { return screenManager_; }
    void showWindow();

    // Starting a running test or stopping a stopped one does nothing.
    void networkTestStart();
    void networkTestStop();
    void wicketTestStart();
    void wicketTestStop();

    bool isNetworkTestRunning() const { return network_.timer != nullptr; }
    bool isWicketTestRunning() const { return wicket_.timer != nullptr; }
    // Null when the interface file could not be loaded (logged).
    Platform::Kit::Window* window() const { return window_.get(); }

private:
    // One of the two tests: its repeating timer while it runs, its status label and buttons.
    struct StressTest {
        std::shared_ptr<Platform::Timer> timer;
        QLabel* label = nullptr;
        QPushButton* startButton = nullptr;
        QPushButton* stopButton = nullptr;
    };

    void start(StressTest& test, std::chrono::milliseconds interval, void (QVStressDogWindowController::*tick)());
    void stop(StressTest& test);
    // Red background on (drawn) or off (colour kept), and the buttons' states.
    static void showRunning(StressTest& test, bool running);
    void networkTick();
    void wicketTick();
    void setInterfacesEnabled(bool enabled);

    Environment environment_;
    std::unique_ptr<Platform::Kit::Window> window_;
    QVScreenManager* screenManager_ = nullptr;
    StressTest network_;
    StressTest wicket_;
    std::shared_ptr<Platform::Timer> reenableTimer_;
    // Picks the tablet size of each selection tick: even 1200 × 900, odd 400 × 300.
    long wicketCount_ = 0;
};
