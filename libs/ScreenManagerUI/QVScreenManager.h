#pragma once
// The process-wide owner of the current screen selection: every selection set goes through the
// same checks (the display product's override, validity, equality, clamping) and each change is
// announced in one order: a "UI" log line, the key-value will/did-change of "screenSelection",
// the delegate, then the notification (posted with no object). It also lays out which screen the
// selection frame and the three placeholders would cover, switches fullscreen, takes a
// placeholder's screen and follows display reconfiguration.
//
// The selection windows are not here yet: activate() only runs its checks and the manager stays
// inactive (isActive() is false), and an animated change takes effect at once, still bracketed
// by the delegate's animation calls.
//
// Made once by sharedScreenManager() and kept for the life of the process. Main thread only
// (setScreenSelection logs an assertion failure otherwise and goes on).
#include <ScreenManagerUI/QVScreenSelection.h>

#include <Platform/Base/KeyValueObserving.h>
#include <Platform/Base/NotificationCenter.h>

#include <array>
#include <functional>
#include <memory>

namespace Platform {
class Screen;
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

class QVScreenManager final : public Platform::KeyValueObservable {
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
    bool isActive() const { return wicketActive_; }

    // The default selection for the current client size on that screen, unless it is the
    // selection's screen already.
    void setSelectedScreen(const ScreenRef& screen);

    // Display reconfiguration (the screen-parameters notification once initialize() ran).
    void didChangeScreenParameters();

    std::shared_ptr<QVScreenManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<QVScreenManagerDelegate> delegate) { delegate_ = std::move(delegate); }

    // The layout: the screen the frame covers and the screens of the placeholders (null: closed).
    const ScreenRef& wicketScreen() const { return wicketScreen_; }
    const std::array<ScreenRef, placeholderCount>& placeholderScreens() const { return placeholderScreens_; }

    // How the manager learns facts of the application; defaults: NexelView() and "not active".
    void setIsNexelViewProvider(std::function<bool()> provider) { isNexelView_ = std::move(provider); }
    void setApplicationIsActiveProvider(std::function<bool()> provider) { applicationIsActive_ = std::move(provider); }

private:
    void setup();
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
};
