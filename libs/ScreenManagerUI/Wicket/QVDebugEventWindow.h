#pragma once
// The debug overlay: a 64 × 64-point red crosshair in a circle at level 25, ignoring the mouse,
// that the screen manager centres on the last posted input event. Main thread.
#include <Platform/Kit/OverlayWindow.h>

class QVDebugEventWindow final : public Platform::Kit::OverlayWindow {
public:
    QVDebugEventWindow();
};
