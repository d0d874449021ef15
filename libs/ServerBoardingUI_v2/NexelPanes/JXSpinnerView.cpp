#include "JXSpinnerView.h"

#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Timer.h>

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {
constexpr int spokeCount = 12;
constexpr auto spokeInterval = std::chrono::milliseconds(80);
}  // namespace

JXSpinnerView::JXSpinnerView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

JXSpinnerView::~JXSpinnerView() { stopAnimation(); }

void JXSpinnerView::startAnimation() {
    animating_ = true;
    if (!timer_ && isIndeterminate()) {
        QPointer<JXSpinnerView> guarded(this);
        timer_ = Platform::RunLoop::main().scheduleTimer(spokeInterval, true, [guarded](Platform::Timer&) {
            if (guarded) guarded->tick();
        });
    }
    update();
}

void JXSpinnerView::stopAnimation() {
    animating_ = false;
    if (timer_) timer_->invalidate();
    timer_.reset();
    update();
}

void JXSpinnerView::tick() {
    phase_ = (phase_ + 1) % spokeCount;
    update();
}

void JXSpinnerView::setBrightened(bool brightened) {
    brightened_ = brightened;
    update();
}

void JXSpinnerView::setRange(double minimum, double maximum) {
    minimum_ = minimum;
    maximum_ = maximum;
    value_ = std::clamp(value_, minimum_, std::max(minimum_, maximum_));
    // A bar has nothing to spin.
    if (!isIndeterminate() && timer_) {
        timer_->invalidate();
        timer_.reset();
    }
    update();
}

void JXSpinnerView::setValue(double value) {
    value_ = isIndeterminate() ? value : std::clamp(value, minimum_, maximum_);
    update();
}

void JXSpinnerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Brightening draws in white what is drawn in grey otherwise.
    const QColor ink = brightened_ ? QColor(255, 255, 255) : QColor(0x60, 0x60, 0x60);
    if (!isIndeterminate()) {
        const QRectF track(0.5, height() / 2.0 - 3, width() - 1.0, 6);
        QColor trackColor = ink;
        trackColor.setAlphaF(0.25);
        painter.setPen(Qt::NoPen);
        painter.setBrush(trackColor);
        painter.drawRoundedRect(track, 3, 3);
        const double fraction = (value_ - minimum_) / (maximum_ - minimum_);
        QRectF done = track;
        done.setWidth(track.width() * std::clamp(fraction, 0.0, 1.0));
        painter.setBrush(ink);
        if (done.width() > 0) painter.drawRoundedRect(done, 3, 3);
        return;
    }
    if (!animating_) return;  // a stopped spinner is not shown
    const double side = std::min(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    const double outer = side / 2.0, inner = outer * 0.5, thickness = std::max(1.5, side / 12.0);
    for (int spoke = 0; spoke < spokeCount; ++spoke) {
        // The spoke at the phase is the brightest; those behind it fade.
        const int age = (phase_ - spoke + spokeCount) % spokeCount;
        QColor color = ink;
        color.setAlphaF(1.0 - 0.75 * age / (spokeCount - 1.0));
        painter.save();
        painter.rotate(spoke * 360.0 / spokeCount);
        painter.setPen(QPen(color, thickness, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer + thickness / 2));
        painter.restore();
    }
}
