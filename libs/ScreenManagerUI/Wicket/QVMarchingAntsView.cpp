#include "QVMarchingAntsView.h"

#include "QVScreenManagerUIResources.h"
#include "QVSelectionViewLayout.h"

#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Timer.h>
#include <Platform/Kit/OverlayWindow.h>

using Platform::Rect;

QVMarchingAntsView::QVMarchingAntsView(int direction, double length)
    : View((direction & 10) ? Platform::makeRect(0, 0, length, 21) : Platform::makeRect(0, 0, 21, length)),
      direction_(direction), lineLayer_(Platform::Kit::Layer::make()), antsLayer_(Platform::Kit::Layer::make()) {
    const QImage ants = QVImageNamed("ants");
    lineLayer_->setPatternImage(ants);
    lineLayer_->setMasksToBounds(true);
    antsLayer_->setPatternImage(ants);
    antsLayer_->setFrame(Platform::makeRect(0, 0, 100, 100));
    lineLayer_->addSublayer(antsLayer_);
    layer().addSublayer(lineLayer_);
    componentsLayout();
    startAnimation();
}

QVMarchingAntsView::~QVMarchingAntsView() {
    if (timer_) timer_->invalidate();
}

void QVMarchingAntsView::startAnimation() {
    wanted_ = true;
    updateTimer();
}

void QVMarchingAntsView::stopAnimation() {
    wanted_ = false;
    updateTimer();
}

bool QVMarchingAntsView::isMarching() const {
    return timer_ != nullptr;
}

void QVMarchingAntsView::windowVisibilityDidChange(bool visible) {
    windowVisible_ = visible;
    updateTimer();
}

void QVMarchingAntsView::updateTimer() {
    const bool run = wanted_ && windowVisible_;
    if (run && !timer_) {
        timer_ = Platform::RunLoop::main().scheduleTimer(Platform::secondsDuration(stepInterval), true,
                                                         [this](Platform::Timer&) { animationStep(); });
    } else if (!run && timer_) {
        timer_->invalidate();
        timer_.reset();
    }
}

void QVMarchingAntsView::animationStep() {
    const Rect frame = antsLayer_->frame();
    const Platform::Point origin = QVSelectionLayout::antsOriginForStep(direction_, animationOffset_, frame.origin);
    ++animationOffset_;
    antsLayer_->setFrame({origin, frame.size});
}

void QVMarchingAntsView::setFrame(const Rect& frame) {
    View::setFrame(frame);
    const Rect sb = superview() ? superview()->bounds() : Rect{};
    const Rect wanted = isHorizontal() ? Platform::makeRect(-32, 0, sb.size.width + 64, 2)
                                       : Platform::makeRect(0, -32, 2, sb.size.height + 64);
    const Rect current = antsLayer_->frame();
    if (current.size != wanted.size) antsLayer_->setFrame(wanted);
    componentsLayout();
}

void QVMarchingAntsView::viewWillDraw() {
    if (needsComponentsLayout_) componentsLayout();
}

void QVMarchingAntsView::componentsLayout() {
    const Rect b = bounds();
    lineLayer_->setFrame(isHorizontal() ? Platform::makeRect(0, lineMargin(), b.size.width, lineWidth())
                                        : Platform::makeRect(lineMargin(), 0, lineWidth(), b.size.height));
    needsComponentsLayout_ = false;
}
