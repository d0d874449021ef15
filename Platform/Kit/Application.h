#pragma once
// The application: one per process, on the main thread only. initialize() makes Qt's
// QApplication (xcb in production, offscreen in golden tests; Qt's high-DPI scaling off, so one
// Qt pixel is one root pixel) and makes Platform::RunLoop::main() the guest of Qt's dispatcher:
// posts and the next due timer wake Qt, and a nested runUntil/runFor spins a QEventLoop. Timers
// and animations stay Platform timers on the shared Clock, so a VirtualClock drives them.
//
// States: active, resigned (inactive) and hidden, each change announced to the delegate and by
// the notifications below on NotificationCenter::defaultCenter() (object: the Application).
// Activation focuses one of our windows; with none focusable the application stays active until
// another client's window is activated (_NET_ACTIVE_WINDOW under a window manager, the input
// focus without one). SIGTERM and SIGINT arrive through a self-pipe on the main thread and
// always end the program cleanly, without asking the delegate.
#include <Platform/Base/Geometry.h>
#include <Platform/Kit/OverlayTicker.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace Platform::Kit {

inline constexpr const char* QVApplicationDidFinishLaunchingNotification = "QVApplicationDidFinishLaunchingNotification";
inline constexpr const char* QVApplicationDidBecomeActiveNotification = "QVApplicationDidBecomeActiveNotification";
inline constexpr const char* QVApplicationWillResignActiveNotification = "QVApplicationWillResignActiveNotification";
inline constexpr const char* QVApplicationDidResignActiveNotification = "QVApplicationDidResignActiveNotification";
inline constexpr const char* QVApplicationDidHideNotification = "QVApplicationDidHideNotification";
inline constexpr const char* QVApplicationDidUnhideNotification = "QVApplicationDidUnhideNotification";
inline constexpr const char* QVApplicationWillTerminateNotification = "QVApplicationWillTerminateNotification";

// The launch options a launching agent hands over in the environment, and the options that
// start the application hidden (0x100000) or without activating it (0x10000).
inline constexpr const char* QVLaunchOptionsVariable = "QV_LAUNCH_OPTIONS";
inline constexpr unsigned long QVLaunchOptionAndHide = 0x00100000;
inline constexpr unsigned long QVLaunchOptionWithoutActivation = 0x00010000;
// Whether launch options (a number, decimal or 0x hexadecimal; null or malformed is none)
// start the application hidden and inactive.
bool QVLaunchOptionsStartHidden(const char* options);

// Modifier flags with the platform's bit values; Alt stands for Option, the Super key for Command.
enum ModifierFlags : uint32_t {
    ShiftKeyMask = 1u << 17,
    ControlKeyMask = 1u << 18,
    AlternateKeyMask = 1u << 19,  // 0x80000
    CommandKeyMask = 1u << 20,
};

enum class TerminateReply { Cancel, Now };

// Callbacks on the main thread. Defaults do nothing and let termination proceed.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() {}
    virtual void applicationDidBecomeActive() {}
    virtual void applicationWillResignActive() {}
    virtual void applicationDidResignActive() {}
    // Asked by terminate() (the Quit item); never for SIGTERM/SIGINT.
    virtual TerminateReply applicationShouldTerminate() { return TerminateReply::Now; }
    virtual void applicationWillTerminate() {}
};

class Application {
public:
    // Makes the QApplication and installs the guest dispatcher; once per process, main thread.
    // Launch options in QVLaunchOptionsVariable that ask for it start the application hidden.
    static Application& initialize(int& argc, char** argv);
    // Null before initialize().
    static Application* shared();
    // Tests: drops the dispatcher and the QApplication at the end of the test program.
    static void shutdownForTesting();

    // Held weakly.
    void setDelegate(std::weak_ptr<ApplicationDelegate> delegate);
    // Starts hidden: run() neither activates nor shows anything (the launch option).
    void setLaunchedHidden(bool hidden);

    // Runs Qt's loop: delivers didFinishLaunching first, activates unless launched hidden, and
    // returns the exit status once the application terminated (0 after a signal). A signal that
    // arrived before (during a nested wait of the launch) makes it return 0 at once.
    int run();

    // Focuses our key window (or the first visible one); active even when none can take focus.
    void activateIgnoringOtherApps(bool ignoringOthers = true);
    // Hides every visible window of ours that can hide (Window::canHide) and resigns; unhide()
    // shows them again.
    void hide();
    void unhide();
    // While hidden, a window of ours ordered front is kept back and shown by unhide(), as one
    // that was showing when hide() came: true when it was kept back, false when not hidden.
    bool holdBackWhileHidden(QWidget* widget);
    // A window ordered out while hidden: unhide() leaves it hidden.
    void forgetHeldBack(QWidget* widget);
    // Asks the delegate; on Now announces the termination and ends run(). A cancel is logged.
    void terminate();
    // Like a received SIGTERM: announces the termination and ends run() with status 0.
    void terminateFromSignal(int signalNumber);

    bool isActive() const;
    bool isHidden() const;
    bool isRunning() const;

    // Tells the application that another client's window became active (the X watcher's
    // finding; tests call it directly): resigns when active.
    void otherClientDidActivate();

    // The pointer in global Cocoa points, asked of the window system (one query); none without
    // a screen.
    // pressedButtons, when given, receives the buttons held (bit n-1: button n) from the same read.
    static std::optional<Point> mouseLocation(uint32_t* pressedButtons = nullptr);
    // The same for a caller that asks at a steady rate (the hover check): the window system's
    // answer to the previous call's query, so the call never waits on it (see PointerPipeline);
    // mouseLocation() without xcb. Main thread.
    static std::optional<Point> recentMouseLocation(uint32_t* pressedButtons = nullptr);
    // Calls changed on the main thread with the pointer in global Cocoa points (none off every
    // screen) and the buttons held, after each of the overlay ticker's readings (30 a second,
    // off the main thread) that differs from the last, the first one included: a still pointer
    // wakes nothing here. Runs while the handle lives; null without xcb. Main thread.
    static std::shared_ptr<OverlayTicker::Watch> watchPointer(std::function<void(std::optional<Point>, uint32_t)> changed);
    // The modifier keys held now, asked of the window system.
    static uint32_t modifierFlags();
    // The flags of Qt's keyboard modifiers (Qt::KeyboardModifiers as an int).
    static uint32_t modifierFlagsForQt(int qtModifiers);
    static void beep();

    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    struct Impl;

private:
    Application();
    std::unique_ptr<Impl> impl_;
};

}  // namespace Platform::Kit
