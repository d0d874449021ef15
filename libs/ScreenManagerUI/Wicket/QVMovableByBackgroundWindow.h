#pragma once
// An overlay window that a drag on its background moves: presses that no control takes (they
// pass up the views to the window) move it with the pointer. Main thread.
#include <Platform/Kit/OverlayWindow.h>

class QVMovableByBackgroundWindow : public Platform::Kit::OverlayWindow {
public:
    using OverlayWindow::OverlayWindow;

    void mouseDown(const Platform::Kit::MouseEvent& event) override;
    void mouseDragged(const Platform::Kit::MouseEvent& event) override;

private:
    Platform::Point mouseDownLocation_;  // global points
    Platform::Point windowDownOrigin_;
};
