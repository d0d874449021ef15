#pragma once
// Controls the selection frame's window, which always covers one whole screen (so window points
// are the selection's screen-local points). Keeps the model copy of the frame, passes the view's
// edit notices to its delegate (the screen manager), lets animations draw a frame without
// touching the model, and tells where the toolbar is. Owned by the screen manager; main thread.
#include "QVScreenWindowController.h"
#include "QVSelectionView.h"
#include "QVWicketWindow.h"
#include "QVWindowEventWatch.h"

#include <Platform/Base/KeyValueObserving.h>

#include <memory>

class QMenu;
class QVWicketController;

class QVWicketDelegate {
public:
    virtual ~QVWicketDelegate() = default;
    virtual void wicketSelectionWillChange(QVWicketController&) {}
    virtual void wicketSelectionDidChange(QVWicketController&) {}
};

class QVWicketController final : public QVScreenWindowController,
                                 public QVSelectionViewDelegate,
                                 public Platform::KeyValueObservable {
public:
    // Needs the Kit application (it makes the window); takes the main screen without moving.
    QVWicketController();
    ~QVWicketController() override;

    void setScreen(const ScreenRef& screen) override;
    Platform::Kit::OverlayWindow* window() const override { return window_.get(); }
    QVWicketWindow& wicketWindow() const { return *window_; }
    void showWindow() override;

    Platform::Rect selectionFrame() const { return selectionFrame_; }
    void setSelectionFrame(const Platform::Rect& frame);
    void setDisplaySelectionFrame(const Platform::Rect& frame);
    // Global Cocoa points; the zero rectangle without a toolbar view or window.
    Platform::Rect toolbarFrame() const;
    QVSelectionView* selectionView() const { return window_ ? window_->selectionView() : nullptr; }

    Platform::Size nativeSize() const;
    void setNativeSize(Platform::Size size);
    bool proportionalResize() const;
    void setProportionalResize(bool on);
    void setAppMenu(QMenu* menu);
    void setSizeMenu(QMenu* menu);

    // Not owned (the screen manager).
    void setDelegate(QVWicketDelegate* delegate) { delegate_ = delegate; }
    QVWicketDelegate* delegate() const { return delegate_; }

    void selectionViewWillChange(QVSelectionView& view) override;
    void selectionViewDidChange(QVSelectionView& view) override;
    // The window moved (on the window system's word, so also when shown after a move while
    // hidden): the selection view's components are laid out again at once.
    void windowDidMove();

private:
    std::unique_ptr<QVWicketWindow> window_;
    std::unique_ptr<QVWindowEventWatch> moveWatch_;
    Platform::Rect selectionFrame_;
    QVWicketDelegate* delegate_ = nullptr;
};
