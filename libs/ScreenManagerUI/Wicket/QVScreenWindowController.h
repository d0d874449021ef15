#pragma once
// The base of every window the screen manager places on a screen (the selection frame and the
// placeholders): the screen it covers and the hover hit test. Owned by the screen manager; main
// thread.
#include <Platform/Kit/OverlayWindow.h>

#include <memory>

namespace Platform {
class Screen;
}

class QVScreenWindowController {
public:
    using ScreenRef = std::shared_ptr<Platform::Screen>;
    virtual ~QVScreenWindowController() = default;

    const ScreenRef& screen() const { return screen_; }
    virtual void setScreen(const ScreenRef& screen) { screen_ = screen; }

    virtual Platform::Kit::OverlayWindow* window() const = 0;
    virtual void showWindow() = 0;
    virtual void close() {
        if (auto* w = window()) w->close();
    }

    // The view under a point of the window (y-up window points), unless it is the content view
    // itself: transparent areas without a control are no hit.
    Platform::Kit::View* hitTest(Platform::Point pointInWindow) const;

protected:
    ScreenRef screen_;
};
