#include "QVWicketToolbarViewController.h"

#include <CorvexFoundation/QVLog.h>

using Platform::makeRect;
using Platform::Rect;
using Platform::Kit::Button;

namespace {
constexpr double kLightsWidth = 54;
constexpr double kMenuButtonHeight = 24;
}  // namespace

QVWicketToolbarViewController::QVWicketToolbarViewController() {
    view_ = std::make_shared<Platform::Kit::View>(makeRect(0, 0, 352, viewHeight));
    semaphores_ = std::make_shared<QVSemaphoreContainerView>(makeRect(12, 12, kLightsWidth, 14));
    quillon_ = std::make_shared<QVWicketMenuButton>(makeRect(78, 7, 96, kMenuButtonHeight), "Nexel View");
    title_ = std::make_shared<Platform::Kit::Label>(makeRect(180, 7, 120, kMenuButtonHeight));
    size_ = std::make_shared<QVWicketMenuButton>(makeRect(0, 7, 64, kMenuButtonHeight), "Size");
    preferences_ = std::make_shared<Button>(makeRect(0, 7, 28, kMenuButtonHeight));
    preferences_->setTitle("⚙");
    view_->addSubview(semaphores_);
    view_->addSubview(quillon_);
    view_->addSubview(title_);
    view_->addSubview(size_);
    view_->addSubview(preferences_);
    semaphoreCloseButton()->setAction([this](Button& b) { semaphoreCloseAction(&b); });
    semaphoreMinimizeButton()->setAction([this](Button& b) { semaphoreMinimizeAction(&b); });
    semaphoreZoomButton()->setAction([this](Button& b) { semaphoreZoomAction(&b); });
    preferences_->setAction([this](Button& b) { preferencesAction(&b); });
    layoutViews();
}

void QVWicketToolbarViewController::semaphoreCloseAction(Button* sender) {
    QVComponentLog("UI", "");
    if (delegate_) delegate_->wicketToolbarCloseButtonPressed(*this, sender);
    semaphores_->reset();
}

void QVWicketToolbarViewController::semaphoreMinimizeAction(Button* sender) {
    QVComponentLog("UI", "");
    if (delegate_) delegate_->wicketToolbarMinimizeButtonPressed(*this, sender);
    semaphores_->reset();
}

void QVWicketToolbarViewController::semaphoreZoomAction(Button* sender) {
    QVComponentLog("UI", "");
    if (delegate_) delegate_->wicketToolbarZoomButtonPressed(*this, sender);
    semaphores_->reset();
}

void QVWicketToolbarViewController::quillonAction(Button*) {
    QVComponentLog("UI", "");
}

void QVWicketToolbarViewController::sizeAction(Button*) {
    QVComponentLog("UI", "");
}

void QVWicketToolbarViewController::preferencesAction(Button* sender) {
    if (delegate_) delegate_->wicketToolbarPreferencesButtonPressed(*this, sender);
}

void QVWicketToolbarViewController::setAccessoryButton(std::shared_ptr<Button> button) {
    if (accessory_) accessory_->removeFromSuperview();
    accessory_ = std::move(button);
    if (!accessory_) return;
    const Rect sizeFrame = size_->frame();
    Rect frame = accessory_->frame();
    frame.origin = {sizeFrame.origin.x - 3 - frame.size.width, sizeFrame.origin.y};
    accessory_->setFrame(frame);
    view_->addSubview(accessory_);
}

void QVWicketToolbarViewController::layoutViews() {
    const double width = view_ ? view_->bounds().size.width : 0;
    // Right-aligned controls follow the width; the accessory keeps its place left of the size button.
    preferences_->setFrame(makeRect(width - 8 - 28, 7, 28, kMenuButtonHeight));
    const double oldSizeX = size_->frame().origin.x;
    size_->setFrame(makeRect(width - 8 - 28 - 6 - 64, 7, 64, kMenuButtonHeight));
    if (accessory_) {
        Rect f = accessory_->frame();
        f.origin.x += size_->frame().origin.x - oldSizeX;
        accessory_->setFrame(f);
    }
    const double titleX = quillon_->frame().origin.x + quillon_->frame().size.width + 8;
    title_->setFrame(makeRect(titleX, 7, std::max(0.0, size_->frame().origin.x - 8 - titleX - 40), kMenuButtonHeight));
    title_->setHidden(!view_ || width < 550);
    if (accessory_) accessory_->setHidden(!view_ || width < 450);
}
