#include "QVOrCircleView.h"

#include "QVHairlineDividerView.h"
#include "QVViewAnimation.h"

#include <Platform/Kit/InterfaceLoader.h>

#include <QPainter>

QVOrCircleView::QVOrCircleView(QWidget* parent) : QWidget(parent) {}

void QVOrCircleView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QVQColor(QVHairlineDividerView::defaultColor()), lineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(ovalRect(size()));
}

void QVRegisterOrCircleView() {
    Platform::Kit::InterfaceLoader::registerClass("QVOrCircleView", [](QWidget* parent) { return new QVOrCircleView(parent); });
}
