#include "QVSemaphoreContainerView.h"

#include "QVScreenManagerUIResources.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/RunLoop.h>

using Platform::makeRect;

QVSemaphoreContainerView::QVSemaphoreContainerView(const Platform::Rect& frame) : View(frame) {
    close_ = std::make_shared<Platform::Kit::Button>(makeRect(0, 0, 14, 14));
    minimize_ = std::make_shared<Platform::Kit::Button>(makeRect(20, 0, 14, 14));
    zoom_ = std::make_shared<Platform::Kit::Button>(makeRect(40, 0, 14, 14));
    addSubview(close_);
    addSubview(minimize_);
    addSubview(zoom_);
    showImages(false);
    trackingTag_ = addTrackingRect(bounds(), this);
}

QVSemaphoreContainerView::~QVSemaphoreContainerView() {
    *alive_ = false;
    if (trackingTag_ != 0) removeTrackingRect(trackingTag_);
}

void QVSemaphoreContainerView::reset() {
    std::weak_ptr<bool> alive = alive_;
    Platform::RunLoop::main().post([this, alive] {
        if (alive.lock()) showImages(false);
    });
}

void QVSemaphoreContainerView::showImages(bool rollover) {
    const std::string suffix = rollover ? "over" : "up";
    const struct {
        Platform::Kit::Button* button;
        const char* colour;
    } lights[] = {{close_.get(), "red"}, {minimize_.get(), "yellow"}, {zoom_.get(), "green"}};
    for (const auto& light : lights)
        if (light.button->isEnabled()) light.button->setImage(QVImageNamed(std::string("semaphore-") + light.colour + "-" + suffix));
}

void QVSemaphoreContainerView::mouseEntered(const Platform::Kit::MouseEvent&) {
    QVComponentLog("UI", "");
    showImages(true);
}

void QVSemaphoreContainerView::mouseExited(const Platform::Kit::MouseEvent&) {
    QVComponentLog("UI", "");
    showImages(false);
}
