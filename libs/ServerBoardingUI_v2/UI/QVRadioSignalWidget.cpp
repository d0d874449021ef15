#include "QVRadioSignalWidget.h"

#include <QPainter>

QVRadioSignalWidget::QVRadioSignalWidget(QWidget* parent)
    : QWidget(parent), view_(std::make_shared<QVRadioSignalView>(Platform::Rect{})) {
    setAttribute(Qt::WA_TranslucentBackground);
    view_->layer().setNeedsDisplayHandler([this](const std::optional<Platform::Rect>&) { update(); });
}

void QVRadioSignalWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    view_->layer().render(painter);
}

void QVRadioSignalWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    view_->setFrame(Platform::makeRect(0, 0, width(), height()));
}

void QVRadioSignalWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    view_->windowVisibilityDidChange(true);
}

void QVRadioSignalWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    view_->windowVisibilityDidChange(false);
}
