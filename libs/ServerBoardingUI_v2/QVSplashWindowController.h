#pragma once
// The onboarding and welcome windows: a borderless, rounded window (cut by its shape without a
// compositor) dragged by its background, with a close button in its corner, one root pane and
// one modal pane in front of it, swapped with fades and slides on the shared clock. The window
// is made on first use of window(), shown centred at the default size, on every desktop and
// without the window system's shadow. Owned by the coordinator; main thread only.
#include "QVBoardingViewController.h"
#include "QVSplashContentView.h"

#include <ServerBoardingUI_v2/QVViewAnimation.h>

#include <CorvexFoundation/QVPerformSelector.h>
#include <Platform/Kit/Window.h>

#include <QPushButton>

#include <functional>
#include <memory>

class QVSplashWindowController {
public:
    using Pane = std::shared_ptr<QVBoardingViewController>;

    QVSplashWindowController();
    explicit QVSplashWindowController(Platform::Size windowSize);
    ~QVSplashWindowController();
    QVSplashWindowController(const QVSplashWindowController&) = delete;
    QVSplashWindowController& operator=(const QVSplashWindowController&) = delete;

    // Loads the window on first use.
    Platform::Kit::Window& window();
    QVSplashContentView* contentView();
    QWidget* layerbackedView();
    QPushButton* closeButton();

    Platform::Size windowSize() const;
    void setWindowSize(Platform::Size size) { setWindowSizeAnimate(size, false); }
    void setWindowSizeAnimate(Platform::Size size, bool animate);

    const Pane& rootViewController() const { return root_; }
    const Pane& modalViewController() const { return modal_; }
    void setRootViewController(const Pane& pane) { setRootViewControllerRemovePrevRoot(pane, true); }
    void setRootViewControllerRemovePrevRoot(const Pane& pane, bool removePrevRoot);
    // Replaced whenever a root pane is set (and gone with the window): the end of a transition
    // that holds on to it can tell whether another pane took the window meanwhile.
    std::weak_ptr<const void> rootToken() const { return rootToken_; }
    void setModalViewController(const Pane& pane) { setModalViewControllerAnimated(pane, false); }
    void setModalViewControllerAnimated(const Pane& pane, bool animated);
    void fadeToRootViewControllerCompletionHandler(const Pane& pane, std::function<void()> completion);
    void fadeToRootViewControllerDurationCompletionHandler(const Pane& pane, double duration,
                                                           std::function<void()> completion);
    void fadeToRootViewControllerDurationAdHocSetupCompletionHandler(const Pane& pane, double duration,
                                                                     std::function<void(QVAnimationGroup&)> adHocSetup,
                                                                     std::function<void()> completion);

    const std::optional<Platform::Kit::Color>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Platform::Kit::Color> color);
    double windowCornerRadius() const { return windowCornerRadius_; }
    void setWindowCornerRadius(double radius);
    bool closeButtonHidden() const { return closeButtonHidden_; }
    void setCloseButtonHidden(bool hidden);
    void setCloseButtonApperanceToDark(bool dark);
    void setCloseTarget(std::weak_ptr<QVSelectorTarget> target) { closeTarget_ = std::move(target); }
    void setCloseAction(std::string action) { closeAction_ = std::move(action); }
    void closeButtonAction();

    void shutdown();

private:
    void loadWindow();
    void placePaneView(QWidget* view, QWidget* below, QWidget* above);
    QWidget* paneView(const Pane& pane);

    Platform::Size defaultWindowSize_;
    bool closeButtonHidden_ = false;
    Pane root_, modal_;
    std::shared_ptr<const void> rootToken_ = std::make_shared<const int>(0);
    std::optional<Platform::Kit::Color> backgroundColor_;
    double windowCornerRadius_ = 0;
    std::weak_ptr<QVSelectorTarget> closeTarget_;
    std::string closeAction_;
    std::unique_ptr<Platform::Kit::Window> window_;
    QPointer<QVSplashContentView> contentView_;
    QPointer<QWidget> layerbackedView_;
    QPointer<QPushButton> closeButton_;
};
