#pragma once
// The content view of a splash window: draws the rounded background (clear around it) and moves
// its window when dragged by the background, in global coordinates. The drag arithmetic is a
// pure function. Owned by its window; main thread only.
#include <Platform/Base/Geometry.h>
#include <Platform/Kit/Layer.h>

#include <QWidget>

#include <optional>

namespace Platform::Kit {
class Window;
}

// The window origin (global, y up) after the mouse moved from start to now (global, y down).
Platform::Point QVSplashDraggedOrigin(const Platform::Rect& windowFrameAtStart, Platform::Point mouseAtStart,
                                      Platform::Point mouseNow);
// The frame that keeps the centre at the new size, its origin raised to whole points; none when
// the size is already the frame's.
std::optional<Platform::Rect> QVSplashResizedFrame(const Platform::Rect& frame, Platform::Size size);

class QVSplashContentView final : public QWidget {
public:
    explicit QVSplashContentView(QWidget* parent = nullptr);

    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    const std::optional<Platform::Kit::Color>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Platform::Kit::Color> color);
    // The window this view moves (set by the controller).
    void setHostWindow(Platform::Kit::Window* window) { hostWindow_ = window; }

    // The drag, by global mouse positions (y down); the Qt mouse events call these.
    void mouseDownAt(Platform::Point globalLocation);
    void mouseDraggedTo(Platform::Point globalLocation);
    void mouseUpAt(Platform::Point globalLocation);
    bool isMoving() const { return moveTransaction_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateMask();

    Platform::Rect windowFrame_;
    Platform::Point mouseDownLocation_;
    bool moveTransaction_ = false;
    double cornerRadius_ = 6;
    std::optional<Platform::Kit::Color> backgroundColor_;
    Platform::Kit::Window* hostWindow_ = nullptr;
};
