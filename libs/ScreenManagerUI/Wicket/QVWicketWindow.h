#pragma once
// The selection window: borderless, transparent, at level 26 on every workspace, staying up
// when the application hides, ignoring the mouse until the screen manager's hover check says
// otherwise. Its content view is a QVSelectionView; presses that no control takes reach the
// event delegate (the selection view) unless this process posted them. Owned by the selection
// frame controller. Main thread.
#include <Platform/Kit/OverlayWindow.h>

class QVWicketWindow;
class QVSelectionView;

class QVWicketWindowDelegate {
public:
    virtual ~QVWicketWindowDelegate() = default;
    virtual void wicketWindowMouseDown(QVWicketWindow&, const Platform::Kit::MouseEvent&) {}
    virtual void wicketWindowMouseDragged(QVWicketWindow&, const Platform::Kit::MouseEvent&) {}
    virtual void wicketWindowMouseUp(QVWicketWindow&, const Platform::Kit::MouseEvent&) {}
};

class QVWicketWindow final : public Platform::Kit::OverlayWindow {
public:
    explicit QVWicketWindow(const Platform::Rect& contentRect = {});
    ~QVWicketWindow() override;

    QVSelectionView* selectionView() const;
    // Not owned: the selection view, which lives as long as the window.
    void setEventDelegate(QVWicketWindowDelegate* delegate) { eventDelegate_ = delegate; }
    QVWicketWindowDelegate* eventDelegate() const { return eventDelegate_; }

    void mouseDown(const Platform::Kit::MouseEvent& event) override;
    void mouseDragged(const Platform::Kit::MouseEvent& event) override;
    void mouseUp(const Platform::Kit::MouseEvent& event) override;

private:
    QVWicketWindowDelegate* eventDelegate_ = nullptr;
};
