#include "QVRadioSignalView.h"

#include <atomic>

#include "QVAppearanceMac.h"

#include <CorvexFoundation/QVAppIdentity.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Timer.h>

#include <QPainter>

QVRadioSignalView::QVRadioSignalView(const Platform::Rect& frame) : View(frame) {
    signalColor_ = QuillonVireo() ? QVAppearanceMac::defaultRedColor()
                   : NexelView()  ? QVAppearanceMac::nexelGrayColor()
                                  : Platform::Kit::Color::white(1);
    layer().setDrawer([this](QPainter& painter, const Platform::Kit::Layer& layer) {
        const Platform::Rect b = layer.bounds();
        QColor c;
        c.setRgbF(static_cast<float>(signalColor_.red), static_cast<float>(signalColor_.green),
                  static_cast<float>(signalColor_.blue), static_cast<float>(signalColor_.alpha * alpha_));
        // y-up centre offset, drawn y-down.
        const double x = centerOffset_.x + b.size.width / 2 - radius_ + 0.5;
        const double y = b.size.height - (centerOffset_.y + b.size.height / 2 + radius_ + 0.5);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(c, lineWidth_));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(x, y, 2 * radius_, 2 * radius_));
    });
}

QVRadioSignalView::~QVRadioSignalView() {
    if (timer_) timer_->invalidate();
}

void QVRadioSignalView::startAnimation() {
    if (started_) return;
    started_ = true;
    animationStep_ = 0;
    layer().setNeedsDisplay();
    setHidden(false);
    updateTimer();
}

void QVRadioSignalView::stopAnimation() {
    started_ = false;
    updateTimer();
    animationStep_ = 0;
    tick();
    setHidden(true);
}

namespace {
std::atomic<uint64_t> ringSteps{0};
}  // namespace

uint64_t QVRadioSignalView::stepCount() {
    return ringSteps.load(std::memory_order_relaxed);
}

void QVRadioSignalView::tick() {
    ringSteps.fetch_add(1, std::memory_order_relaxed);
    ++animationStep_;
    const long long period = debugSlowAnimation_ ? 1000 : 100;
    const double t = static_cast<double>(animationStep_ % period) / static_cast<double>(period - 1);
    radius_ = 62 * t;
    lineWidth_ = 30 * t;
    alpha_ = 1 - t;
    layer().setNeedsDisplay();
}

void QVRadioSignalView::windowVisibilityDidChange(bool visible) {
    windowVisible_ = visible;
    updateTimer();
}

void QVRadioSignalView::updateTimer() {
    const bool run = started_ && windowVisible_;
    if (run && !timer_) {
        timer_ = Platform::RunLoop::main().scheduleTimer(Platform::secondsDuration(stepInterval), true,
                                                         [this](Platform::Timer&) { tick(); });
    } else if (!run && timer_) {
        timer_->invalidate();
        timer_.reset();
    }
}
