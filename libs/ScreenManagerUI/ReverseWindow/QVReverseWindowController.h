#pragma once
// The reverse window: one of the application's windows shown in place of the selection frame,
// under a 38-point title bar with a back button and the title, drawn in the toolbar colour
// while the window is key. Owned by the screen manager (its delegate, held by pointer). Main
// thread.
#include "QVWindowContentViewController.h"

#include <Platform/Kit/Button.h>
#include <ScreenManagerUI/QVMovableByBackgroundWindow.h>
#include <ScreenManagerUI/QVWindowEventWatch.h>

#include <memory>

class QVReverseWindowController;

class QVReverseWindowControllerDelegate {
public:
    virtual ~QVReverseWindowControllerDelegate() = default;
    virtual void reverseWindowControllerDidSelectClose(QVReverseWindowController&, Platform::Kit::Button*) {}
};

// Moved by a drag on its background. Becoming or stopping being the key window (and losing the
// keyboard focus) redraws the contents, whose title bar shows the key state.
class QVReverseWindow final : public QVMovableByBackgroundWindow {
public:
    explicit QVReverseWindow(const Platform::Rect& frame);

private:
    void keyStateDidChange();

    QVWindowEventWatch keyWatch_;
};

class QVReverseWindowController {
public:
    static constexpr double titleBarHeight = 38;
    static Platform::Rect defaultFrame() { return Platform::makeRect(100, 100, 600, 400); }

    QVReverseWindowController();
    ~QVReverseWindowController();

    QVReverseWindow& window() const { return *window_; }
    void setDelegate(QVReverseWindowControllerDelegate* delegate) { delegate_ = delegate; }
    QVReverseWindowControllerDelegate* delegate() const { return delegate_; }

    // Shows the controller's view centred at the bottom of the content, under the title bar;
    // the title is the controller's, or "Untitled".
    void setRootViewContoller(std::shared_ptr<QVViewController> controller);
    const std::shared_ptr<QVViewController>& rootViewContoller() const { return root_; }
    void setTitle(const std::string& title);
    std::string title() const;
    Platform::Kit::Button* backButton() const { return back_.get(); }

    void backButtonAction(Platform::Kit::Button* sender);
    // Drops the shown controller, closes the window and puts it back at the default frame.
    void close();
    // Places the root view centred at the bottom of the content (the expand animation's frames).
    void placeRootView();

private:
    std::unique_ptr<QVReverseWindow> window_;
    std::shared_ptr<Platform::Kit::View> toolbar_;
    std::shared_ptr<Platform::Kit::Button> back_;
    std::shared_ptr<Platform::Kit::Label> title_;
    std::shared_ptr<QVViewController> root_;
    QVReverseWindowControllerDelegate* delegate_ = nullptr;
};
