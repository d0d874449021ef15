#pragma once
// The process-wide owner of the current screen selection: every selection set goes through the
// same checks (the display product's override, validity, equality, clamping) and each change is
// announced in one order: a "UI" log line, the key-value will/did-change of "screenSelection",
// the delegate, then the notification (posted with no object). It also lays out which screen the
// selection frame and the three placeholders would cover, switches fullscreen, takes a
// placeholder's screen and follows display reconfiguration.
//
// The selection windows (the frame, made once the Kit application exists) are shown by
// activate() and taken down by deactivate(); while they show, a 1/30-second hover check reads the
// pointer once per tick and lets a window take clicks only over its controls. Without the Kit
// application (tests, tools) the layout is still computed and an animated change lands at once,
// bracketed by the delegate's animation calls.
//
// Made once by sharedScreenManager() and kept for the life of the process. Main thread: an entry
// point called on another thread logs the assertion failure and is carried to the main queue.
#include <ScreenManagerUI/QVScreenSelection.h>
#include <ScreenManagerUI/QVSharedTicker.h>
#include <ScreenManagerUI/QVDebugEventWindow.h>
#include <ScreenManagerUI/QVMiniWindowController.h>
#include <ScreenManagerUI/QVReverseWindowController.h>
#include <ScreenManagerUI/QVWicketController.h>
#include <ScreenManagerUI/QVWicketIntoMiniWindowAnimation.h>
#include <ScreenManagerUI/QVWicketPlaceholder.h>
#include <ScreenManagerUI/QVWicketToolbarViewController.h>

#include <Platform/Base/KeyValueObserving.h>
#include <Platform/Kit/OverlayTicker.h>
#include <Platform/Base/NotificationCenter.h>

#include <array>
#include <optional>
#include <vector>
#include <functional>
#include <memory>

namespace Platform {
class Screen;
class Timer;
}

class QVScreenManager;

extern const char QVScreenManagerScreenSelectionWillChangeNotification[];
extern const char QVScreenManagerScreenSelectionDidChangeNotification[];

class QVScreenManagerDelegate {
public:
    virtual ~QVScreenManagerDelegate() = default;
    // False vetoes activation.
    virtual bool screenManagerShouldActivate(QVScreenManager& manager) = 0;
    virtual void screenManagerSelectionWillChange(QVScreenManager& manager) = 0;
    virtual void screenManagerSelectionDidChange(QVScreenManager& manager) = 0;
    virtual void screenManagerAnimationWillBegin(QVScreenManager& manager) = 0;
    virtual void screenManagerAnimationDidEnd(QVScreenManager& manager) = 0;
};

class QVScreenManager final : public Platform::KeyValueObservable, public QVWicketDelegate, public QVWicketToolbarProtocol,
                              public QVWicketPlaceholderDelegate, public QVReverseWindowControllerDelegate {
public:
    static constexpr size_t placeholderCount = 3;
    using ScreenRef = std::shared_ptr<Platform::Screen>;

    static QVScreenManager& sharedScreenManager();
    // A manager of its own (tests); the shared one is made the same way.
    QVScreenManager();
    ~QVScreenManager() override;

    // Starts following display reconfiguration; called once by the boot.
    void initialize();

    const std::shared_ptr<QVScreenSelection>& screenSelection() const { return screenSelection_; }
    void setScreenSelection(std::shared_ptr<QVScreenSelection> selection);
    void setScreenSelectionAnimate(std::shared_ptr<QVScreenSelection> selection, bool animate);

    // The frame covers its whole screen (screen-local, edges included) and the frame is laid out
    // on the selection's screen.
    bool isFullscreen() const;
    // YES remembers the selection and takes the fullscreen one; NO goes back to the remembered
    // one, else to the default selection for the client size on the current screen. Animated.
    void setFullscreen(bool fullscreen);

    void activate();
    void deactivate();
    void closeAndDeactivateApplication();
    // Hides the selection windows (while active): the frame fades out and closes; with miniWindow
    // the mini window is shown and the frame shrinks into it; with appDeactivate the application
    // hides at once. Every path above asks for the plain fade.
    void deactivateWithMiniWindowAppDeactivate(bool miniWindow, bool appDeactivate);
    bool isActive() const { return wicketActive_; }

    // The default selection for the current client size on that screen, unless it is the
    // selection's screen already.
    void setSelectedScreen(const ScreenRef& screen) override;

    // Display reconfiguration (the screen-parameters notification once initialize() ran, carried
    // to the main thread when posted elsewhere).
    void didChangeScreenParameters();

    std::shared_ptr<QVScreenManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<QVScreenManagerDelegate> delegate) { delegate_ = std::move(delegate); }

    // The layout: the screen the frame covers and the screens of the placeholders (null: closed).
    const ScreenRef& wicketScreen() const { return wicketScreen_; }
    const std::array<ScreenRef, placeholderCount>& placeholderScreens() const { return placeholderScreens_; }

    // How the manager learns facts of the application; defaults: NexelView() and "not active".
    void setIsNexelViewProvider(std::function<bool()> provider) { isNexelView_ = std::move(provider); }
    void setApplicationIsActiveProvider(std::function<bool()> provider) { applicationIsActive_ = std::move(provider); }
    // The pointer in global Cocoa points and the buttons held (bit n-1: button n); default: the
    // window system's, one query a call. A location provider alone holds no button.
    struct MouseState {
        Platform::Point location;
        uint32_t buttons = 0;
    };
    void setMouseStateProvider(std::function<std::optional<MouseState>()> provider) {
        mouseState_ = std::move(provider);
        mouseStateIsDefault_ = false;
    }
    void setMouseLocationProvider(std::function<std::optional<Platform::Point>()> provider) {
        mouseStateIsDefault_ = false;
        mouseState_ = [provider = std::move(provider)]() -> std::optional<MouseState> {
            const auto location = provider ? provider() : std::nullopt;
            return location ? std::optional(MouseState{*location, 0}) : std::nullopt;
        };
    }
    // Hides the application (default: the Kit application's hide()).
    void setHideApplicationHandler(std::function<void()> handler) { hideApplication_ = std::move(handler); }

    // The selection frame's controller; null without the Kit application.
    const std::shared_ptr<QVWicketController>& wicket() const { return wicket_; }
    // The mini window (null without the Kit application); its click activates the application.
    const std::shared_ptr<QVMiniWindowController>& miniWindowController() const { return miniWindowController_; }
    // Activates the application (default: the Kit application's, ignoring other applications).
    void setActivateApplicationHandler(std::function<void()> handler) { activateApplication_ = std::move(handler); }
    // The three placeholders (empty without the Kit application).
    const std::vector<std::shared_ptr<QVWicketPlaceholder>>& placeholders() const { return placeholders_; }

    // Shows an application window (owned from now on) or a view controller in the reverse window,
    // collapsing the frame into its toolbar first.
    void reverseToWindowController(std::shared_ptr<Platform::Kit::Window> windowController);
    void reverseToViewController(std::shared_ptr<QVViewController> viewController);
    const std::shared_ptr<QVReverseWindowController>& reverseWindowController() const { return reverseWindowController_; }
    bool isReverseWindowVisible() const;
    void reverseWindowControllerDidSelectClose(QVReverseWindowController& controller, Platform::Kit::Button* sender) override;

    // The debug overlay of the last posted event: shown or closed; centred on a global Quartz point.
    void setDebugShowCGEvent(bool show);
    void setDebugCGEventLocation(Platform::Point quartzPoint);
    QVDebugEventWindow* debugEventWindow() const { return debugEventWindow_.get(); }
    // What the two debug calls last asked for, kept with or without the window.
    bool debugShowsCGEvent() const { return debugEventWindowVisible_; }
    const std::optional<Platform::Point>& debugCGEventLocation() const { return debugCGEventLocation_; }
    // Every selection window ignores the mouse until the next hover tick decides otherwise.
    void setIgnoresMouseEvents();
    // One tick of the hover check (its timer's work).
    void mouseMovedTimerTick();
    // The hover check's decision on a reading.
    void mouseStateRead(const std::optional<MouseState>& state);
    bool isHoverCheckRunning() const { return mouseMovedTicker_ != nullptr || pointerWatch_ != nullptr; }

    void wicketSelectionWillChange(QVWicketController& wicket) override;
    void wicketSelectionDidChange(QVWicketController& wicket) override;
    void wicketToolbarCloseButtonPressed(QVWicketToolbarViewController&, Platform::Kit::Button*) override;
    void wicketToolbarMinimizeButtonPressed(QVWicketToolbarViewController&, Platform::Kit::Button*) override;
    void wicketToolbarZoomButtonPressed(QVWicketToolbarViewController&, Platform::Kit::Button*) override;

private:
    void ensureWindows();
    void setup();
    void activateWicket();
    // Ends a fade-out still running (an activation came within it): it closes nothing more.
    void stopFadeOut();
    void mouseMoved(Platform::Point cocoaLocation);
    bool hitTestForWindowController(Platform::Point cocoaLocation, QVScreenWindowController& controller);
    std::vector<QVScreenWindowController*> screenWindowControllers() const;
    void hideApplication();
    void editSelection(NSMiniSelectionView& sender);
    std::function<void(NSMiniSelectionView&)> guardedEdit();
    // A completion that does nothing once the manager is gone.
    std::function<void()> guarded(std::function<void()> f) const {
        return [alive = std::weak_ptr<bool>(alive_), f = std::move(f)] {
            if (alive.lock()) f();
        };
    }
    void selectionWillChange();
    void selectionDidChange();
    void willAnimate();
    void didAnimate();

    std::shared_ptr<QVScreenSelection> screenSelection_;
    std::shared_ptr<QVScreenSelection> prevScreenSelection_;
    std::weak_ptr<QVScreenManagerDelegate> delegate_;
    bool wicketActive_ = false;
    ScreenRef wicketScreen_;
    std::array<ScreenRef, placeholderCount> placeholderScreens_{};
    std::unique_ptr<Platform::NotificationObservation> screenParametersObservation_;
    std::function<bool()> isNexelView_;
    std::function<bool()> applicationIsActive_;
    std::function<std::optional<MouseState>()> mouseState_;
    std::function<void()> hideApplication_;
    std::function<void()> activateApplication_;
    std::shared_ptr<QVMiniWindowController> miniWindowController_;
    std::shared_ptr<QVWicketController> wicket_;
    std::vector<std::shared_ptr<QVWicketPlaceholder>> placeholders_;
    std::unique_ptr<QVDebugEventWindow> debugEventWindow_;
    std::shared_ptr<QVReverseWindowController> reverseWindowController_;
    std::shared_ptr<QVWicketIntoMiniWindowAnimation> fadeOut_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool debugEventWindowVisible_ = false;
    std::optional<Platform::Point> debugCGEventLocation_;
    // The hover check's ticks: the overlay ticker's pointer readings with the window system's
    // pointer on X, else a main-loop ticker asking mouseState_.
    std::shared_ptr<QVSharedTicker::Client> mouseMovedTicker_;
    std::shared_ptr<Platform::Kit::OverlayTicker::Watch> pointerWatch_;
    bool mouseStateIsDefault_ = true;
    Platform::Point lastMouseMovedLocation_{-10000, -10000};
};
