#include "QVCorneredTextFieldCell.h"

#include <Platform/Kit/InterfaceLoader.h>

#include <QPainter>

QVCorneredTextFieldCell::QVCorneredTextFieldCell(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    // The text keeps clear of the rounded corners.
    setTextMargins(static_cast<int>(cornerRadius) / 2 + 2, 0, static_cast<int>(cornerRadius) / 2 + 2, 0);
}

QPainterPath QVCorneredTextFieldCell::framePath(const QRectF& frame) {
    QPainterPath path;
    path.addRoundedRect(frame, cornerRadius, cornerRadius);
    return path;
}

void QVCorneredTextFieldCell::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPainterPath path = framePath(QRectF(rect()));
        painter.setClipPath(path);
        painter.strokePath(path, QPen(hasFocus() ? palette().color(QPalette::Highlight) : frameColor(), lineWidth));
    }
    QLineEdit::paintEvent(event);
}

void QVRegisterCorneredTextFieldCell() {
    Platform::Kit::InterfaceLoader::registerClass("QVCorneredTextFieldCell",
                                                  [](QWidget* parent) { return new QVCorneredTextFieldCell(parent); });
}
