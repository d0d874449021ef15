#include "QVHairlineDividerView.h"

#include "QVViewAnimation.h"

#include <Platform/Kit/InterfaceLoader.h>

#include <QPainter>

QVHairlineDividerView::QVHairlineDividerView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void QVHairlineDividerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QVQColor(color()));
}

void QVRegisterHairlineDividerView() {
    Platform::Kit::InterfaceLoader::registerClass("QVHairlineDividerView",
                                                  [](QWidget* parent) { return new QVHairlineDividerView(parent); });
}
