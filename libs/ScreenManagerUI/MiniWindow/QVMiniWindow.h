#pragma once
// The mini window's panel: borderless, clear, at the status level (25), on every workspace,
// staying when the application hides; it can become key, and a drag on its background moves it.
// Owned by the mini window controller; main thread.
#include <ScreenManagerUI/QVMovableByBackgroundWindow.h>

class QVMiniWindow final : public QVMovableByBackgroundWindow {
public:
    explicit QVMiniWindow(const Platform::Rect& contentRect);
};
