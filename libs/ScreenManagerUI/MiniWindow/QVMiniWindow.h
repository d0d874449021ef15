#pragma once
// The mini window's panel: borderless, clear, at the status level (25), on every workspace,
// staying when the application hides; it can become key, and a drag on its background moves it.
// Owned by the mini window controller; main thread.
#include <Platform/Kit/OverlayWindow.h>

class QVMiniWindow final : public Platform::Kit::OverlayWindow {
public:
    explicit QVMiniWindow(const Platform::Rect& contentRect);

    void mouseDown(const Platform::Kit::MouseEvent& event) override;
    void mouseDragged(const Platform::Kit::MouseEvent& event) override;

private:
    Platform::Point mouseDownLocation_;  // global points
    Platform::Point windowDownOrigin_;
};
