#include "QVUSBCablePicture.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

QPixmap QVUSBCablePicture(QSize points, qreal devicePixelRatio) {
    const qreal scale = devicePixelRatio > 0 ? devicePixelRatio : 1;
    QPixmap picture(QSize(int(std::ceil(points.width() * scale)), int(std::ceil(points.height() * scale))));
    picture.setDevicePixelRatio(scale);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = points.width(), h = points.height(), mid = h / 2;
    const QColor outline(0x4a, 0x4a, 0x4a), body(0xd9, 0xd9, 0xd9), metal(0xb3, 0xb3, 0xb3);

    // The cable: a gentle curve from the left edge into the plug's strain relief.
    QPainterPath cable;
    cable.moveTo(0, mid + h * 0.22);
    cable.cubicTo(w * 0.18, mid + h * 0.22, w * 0.22, mid, w * 0.36, mid);
    painter.setPen(QPen(outline, std::max(2.0, h * 0.1), Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(cable);

    // Strain relief, plug body and the USB-C shell with its rounded end.
    const qreal plugHeight = h * 0.46;
    painter.setPen(QPen(outline, 1.2));
    painter.setBrush(body);
    painter.drawRoundedRect(QRectF(w * 0.34, mid - plugHeight * 0.32, w * 0.1, plugHeight * 0.64), 2, 2);
    painter.drawRoundedRect(QRectF(w * 0.43, mid - plugHeight / 2, w * 0.3, plugHeight), 4, 4);
    const qreal shellHeight = plugHeight * 0.56;
    painter.setBrush(metal);
    painter.drawRoundedRect(QRectF(w * 0.72, mid - shellHeight / 2, w * 0.2, shellHeight), shellHeight / 2, shellHeight / 2);
    // The contact tongue inside the shell.
    painter.setPen(Qt::NoPen);
    painter.setBrush(outline);
    painter.drawRoundedRect(QRectF(w * 0.76, mid - shellHeight * 0.12, w * 0.12, shellHeight * 0.24), 1, 1);
    // Grip lines on the body.
    painter.setPen(QPen(metal, 1));
    for (int i = 0; i < 3; ++i) {
        const qreal x = w * (0.5 + 0.05 * i);
        painter.drawLine(QPointF(x, mid - plugHeight * 0.28), QPointF(x, mid + plugHeight * 0.28));
    }
    return picture;
}
