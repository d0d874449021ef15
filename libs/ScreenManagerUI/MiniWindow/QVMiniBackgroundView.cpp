#include "QVMiniBackgroundView.h"

#include <QPainter>
#include <QPainterPath>

QVMiniBackgroundView::QVMiniBackgroundView(const Platform::Rect& frame) : View(frame) {
    layer().setDrawer([](QPainter& painter, const Platform::Kit::Layer& layer) {
        const Platform::Rect b = layer.bounds();
        painter.setRenderHint(QPainter::Antialiasing, true);
        // Inset by a point on every side (y-down points here).
        const QRectF r(1, 1, b.size.width - 2, b.size.height - 2);
        QPainterPath panel;
        panel.addRoundedRect(r, 5, 5);
        painter.strokePath(panel, QPen(QColor::fromRgbF(0.1f, 0.1f, 0.1f, 1), 2));
        painter.fillPath(panel, QColor::fromRgbF(0.15f, 0.15f, 0.15f, 0.9f));
        painter.setClipPath(panel);
        // The same rectangle 2 points taller downwards: inside the clip, a rim along the top.
        QPainterPath rim;
        rim.addRoundedRect(QRectF(r.x(), r.y(), r.width(), r.height() + 2), 5, 5);
        painter.strokePath(rim, QPen(QColor::fromRgbF(0.33f, 0.33f, 0.33f, 1), 1));
    });
}
