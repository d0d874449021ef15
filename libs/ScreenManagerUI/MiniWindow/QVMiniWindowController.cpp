#include "QVMiniWindowController.h"

#include <CorvexFoundation/QVLog.h>

using Platform::makeRect;

QVMiniWindowController::QVMiniWindowController() {
    QVComponentLog("UI", "");
}

QVMiniWindowController::~QVMiniWindowController() {
    if (window_ && trackingTag_ > 0) window_->contentView()->removeTrackingRect(trackingTag_);
}

QVMiniWindow* QVMiniWindowController::window() {
    if (!window_) loadWindow();
    return window_.get();
}

NSMiniSelectionView* QVMiniWindowController::selectionView() {
    window();
    return selectionView_.lock().get();
}

void QVMiniWindowController::loadWindow() {
    window_ = std::make_unique<QVMiniWindow>(makeRect(0, 0, panelWidth, panelHeight));
    backgroundView_ = std::make_shared<QVMiniBackgroundView>(makeRect(0, 0, panelWidth, panelHeight));
    auto selection = std::make_shared<NSMiniSelectionView>(
        makeRect(selectionInset, selectionInset, panelWidth - 2 * selectionInset, panelHeight - 2 * selectionInset));
    backgroundView_->addSubview(selection);
    selectionView_ = selection;
    window_->setContentView(backgroundView_);
    windowDidLoad();
}

void QVMiniWindowController::windowDidLoad() {
    auto selection = selectionView_.lock();
    trackingTag_ = window_->contentView()->addTrackingRect(selection->frame(), this);
    selection->setAction([](NSMiniSelectionView&) { QVLogError("No Action assigned"); });
}

void QVMiniWindowController::mouseEntered(const Platform::Kit::MouseEvent&) {
    QVComponentLog("UI", "");
    if (auto* selection = selectionView()) selection->setEdit(true);
    const auto wicket = wicket_.lock();
    QVSelectionView* view = wicket ? wicket->selectionView() : nullptr;
    if (!view) return;
    view->setToolbarAlpha(0.0);
    view->setMaskAlpha(0.0);
    view->setKnobsAlpha(0.0);
    view->startMarchingAntsAnimation();
    Platform::Kit::OverlayWindow* frameWindow = wicket->window();
    frameWindow->setIgnoresMouseEvents(true);
    window_->setLevel(frameWindow->level() + 1);
    frameWindow->orderFront();
}

void QVMiniWindowController::mouseExited(const Platform::Kit::MouseEvent&) {
    QVComponentLog("UI", "");
    if (mouseExitDisabled_) {
        mouseExitDisabled_ = false;
        return;
    }
    if (auto* selection = selectionView()) selection->setEdit(false);
    window()->setLevel(Platform::Kit::StatusWindowLevel);
    const auto wicket = wicket_.lock();
    if (!wicket) return;
    if (QVSelectionView* view = wicket->selectionView()) view->stopMarchingAntsAnimation();
    wicket->window()->orderOut();
}

void QVMiniWindowController::closeButtonAction() {
    window()->close();
}
