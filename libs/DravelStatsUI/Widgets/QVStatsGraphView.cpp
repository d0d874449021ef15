#include "QVStatsGraphView.h"

#include <Platform/Kit/InterfaceLoader.h>

#include <QPainter>

QVStatsGraphView::QVStatsGraphView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void QVStatsGraphView::setContents(const QVStatsImage& image) {
    if (image.width() <= 0 || image.height() <= 0) {
        contents_ = QImage();
    } else {
        // QVStatsImage's pixels are 0x00RRGGBB words without padding; Qt's RGB32 wants the unused
        // byte at 0xFF.
        contents_ = QImage(image.width(), image.height(), QImage::Format_RGB32);
        const uint32_t* source = image.pixels().data();
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(contents_.scanLine(y));
            for (int x = 0; x < image.width(); ++x) row[x] = 0xFF000000u | *source++;
        }
    }
    update();
}

void QVStatsGraphView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (contents_.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), contents_);
}

void QVStatsGraphView::registerClass() {
    Platform::Kit::InterfaceLoader::registerClass("QVStatsGraphView", [](QWidget* parent) { return new QVStatsGraphView(parent); });
}
