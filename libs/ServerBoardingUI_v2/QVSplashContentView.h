#pragma once
// The content view of a splash window: draws the rounded background (clear around it) and moves
// its window when dragged by the background, in global coordinates. The drag arithmetic is a
// pure function. With a compositor the background is translucent over the desktop; without one
// (X shows an alpha channel as dark) it is drawn opaque, as over white, and the window's shape
// cuts the corners; it follows a compositor that comes or goes. Owned by its window; main thread
// only.
#include "QVWindowDragView.h"

#include <Platform/Kit/Layer.h>

#include <optional>

// The frame that keeps the centre at the new size, its origin raised to whole points; none when
// the size is already the frame's.
std::optional<Platform::Rect> QVSplashResizedFrame(const Platform::Rect& frame, Platform::Size size);

class QVSplashContentView final : public QVWindowDragView {
public:
    explicit QVSplashContentView(QWidget* parent = nullptr);
    ~QVSplashContentView() override;
    // The colour drawn for the background: as set with a compositor, else opaque, as over white.
    static Platform::Kit::Color shownBackgroundColor(const Platform::Kit::Color& color, bool composited);
    bool drawsOpaque() const;

    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    const std::optional<Platform::Kit::Color>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Platform::Kit::Color> color);
    // The window this view moves (set by the controller).
    void setHostWindow(Platform::Kit::Window* window) { hostWindow_ = window; }

    void mouseDownAt(Platform::Point globalLocation) override;

protected:
    Platform::Kit::Window* draggedWindow() const override { return hostWindow_; }
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateMask();

    double cornerRadius_ = 6;
    std::optional<Platform::Kit::Color> backgroundColor_;
    Platform::Kit::Window* hostWindow_ = nullptr;
    int compositorObserver_ = 0;
};
