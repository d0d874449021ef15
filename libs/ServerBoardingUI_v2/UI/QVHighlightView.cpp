#include "QVHighlightView.h"

#include "QVAppearanceMac.h"
#include "QVViewAnimation.h"

#include <QPainter>

QVHighlightView::QVHighlightView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName("highlightView");
}

void QVHighlightView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour = QVQColor(QVAppearanceMac::defaultRedColor());
    painter.setPen(QPen(colour, 2));
    colour.setAlphaF(0.08f);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
}
