#pragma once
// A view whose background moves its window when dragged: the window's frame and the mouse's
// global position (y down) at the press, then after each move the origin of QVSplashDraggedOrigin.
// A drag that ends without any move still moves the window by the release. Main thread only.
#include <Platform/Base/Geometry.h>

#include <QWidget>

namespace Platform::Kit {
class Window;
}

// The window origin (global, y up) after the mouse moved from start to now (global, y down).
Platform::Point QVSplashDraggedOrigin(const Platform::Rect& windowFrameAtStart, Platform::Point mouseAtStart,
                                      Platform::Point mouseNow);

class QVWindowDragView : public QWidget {
public:
    using QWidget::QWidget;

    // The drag, by global mouse positions (y down); the Qt mouse events call these.
    virtual void mouseDownAt(Platform::Point globalLocation);
    void mouseDraggedTo(Platform::Point globalLocation);
    void mouseUpAt(Platform::Point globalLocation);
    bool isMoving() const { return moving_; }

protected:
    // The window a drag moves (by default the Kit window holding this view's top level); none:
    // nothing moves.
    virtual Platform::Kit::Window* draggedWindow() const;
    // After each move: how far the window is from where it started (y up).
    virtual void windowDidMoveBy(Platform::Point) {}

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Platform::Rect windowFrameOnMouseDown_;
    Platform::Point mouseDownPoint_;
    bool moving_ = false;
};
