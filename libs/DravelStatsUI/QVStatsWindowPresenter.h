#pragma once
// What puts the statistics window on the screen: made by the controller when it is created (the
// window's load), told when the window shows, closes and has new contents. The controller owns
// it and outlives it. Main thread.
class QVStatsWindowController;

class QVStatsWindowPresenter {
public:
    virtual ~QVStatsWindowPresenter() = default;
    // The window was ordered front.
    virtual void showWindow() = 0;
    // The window is closing (the close button or the shell's close); hide it.
    virtual void windowWillClose() = 0;
    // The graphs' contents, the labels or the button's title changed.
    virtual void controllerDidUpdate() = 0;
};
