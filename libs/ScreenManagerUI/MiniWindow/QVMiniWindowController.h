#pragma once
// The mini window: a small panel with one selection control that stands in for the selection
// frame while the application is in the background. Pointing at the control lights up the real
// frame (its border only, ignoring the mouse) above everything; leaving puts it away again,
// except once after a click (mouseExitDisabled), whose activation brings the full frame back.
// Created by the screen manager, which it outlives never; holds the frame controller weakly.
// Main thread.
#include "NSMiniSelectionView.h"
#include "QVMiniBackgroundView.h"
#include "QVMiniWindow.h"

#include <ScreenManagerUI/QVWicketController.h>

#include <memory>

class QVMiniWindowController final : public Platform::Kit::TrackingOwner {
public:
    // The panel's size and the control's place in it, in points.
    static constexpr double panelWidth = 96;
    static constexpr double panelHeight = 64;
    static constexpr double selectionInset = 8;

    QVMiniWindowController();
    ~QVMiniWindowController() override;

    // Loads the panel on first use.
    QVMiniWindow* window();
    NSMiniSelectionView* selectionView();

    std::shared_ptr<QVWicketController> wicket() const { return wicket_.lock(); }
    void setWicket(const std::shared_ptr<QVWicketController>& wicket) { wicket_ = wicket; }
    bool mouseExitDisabled() const { return mouseExitDisabled_; }
    void setMouseExitDisabled(bool disabled) { mouseExitDisabled_ = disabled; }

    void mouseEntered(const Platform::Kit::MouseEvent& event) override;
    void mouseExited(const Platform::Kit::MouseEvent& event) override;
    void closeButtonAction();

private:
    void loadWindow();
    void windowDidLoad();

    std::unique_ptr<QVMiniWindow> window_;
    std::shared_ptr<QVMiniBackgroundView> backgroundView_;
    std::weak_ptr<NSMiniSelectionView> selectionView_;
    std::weak_ptr<QVWicketController> wicket_;
    long trackingTag_ = 0;
    bool mouseExitDisabled_ = false;
};
