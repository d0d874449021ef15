#include "QVQRCodeServerWindowController.h"

#include <CorvexFoundation/QVLog.h>

#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

QVQRCodeServerWindowController::QVQRCodeServerWindowController(QVQRCodeImageRep::Sources sources, QWidget* parent)
    : QWidget(parent, Qt::Window), sources_(std::move(sources)) {
    QVLogInfo("");
    setObjectName(QStringLiteral("QVQRCodeServerWindowController"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
    qrcodeImageView_ = new QLabel(this);
    qrcodeImageView_->setObjectName(QStringLiteral("qrcodeImageView"));
    qrcodeImageView_->setFixedSize(QVQRCodeImageRep::kImagePoints, QVQRCodeImageRep::kImagePoints);
    qrcodeImageView_->setAlignment(Qt::AlignCenter);
    payloadField_ = new QLabel(this);
    payloadField_->setObjectName(QStringLiteral("payloadField"));
    payloadField_->setAlignment(Qt::AlignCenter);
    payloadField_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(qrcodeImageView_, 0, Qt::AlignHCenter);
    layout->addWidget(payloadField_);
}

void QVQRCodeServerWindowController::showWindow() {
    windowDidBecomeKey();
    adjustSize();
    if (QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
    show();
    raise();
    activateWindow();
}

void QVQRCodeServerWindowController::windowDidBecomeKey() {
    QVQRCodeImageRep rep(sources_);
    const auto& payload = rep.payloadString();
    payloadField_->setText(payload ? QString::fromStdString(*payload) : QStringLiteral("No Connection?"));
    const auto& image = rep.image();
    if (!image) {
        qrcodeImageView_->clear();
        return;
    }
    QImage drawn(image->rgba.data(), image->side, image->side, image->side * 4, QImage::Format_RGBA8888);
    QPixmap pixmap = QPixmap::fromImage(drawn.copy());
    // The image has 4 pixels a point: shown at its point size.
    pixmap.setDevicePixelRatio(qreal(image->side) / QVQRCodeImageRep::kImagePoints);
    qrcodeImageView_->setPixmap(pixmap);
}

void QVQRCodeServerWindowController::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) windowDidBecomeKey();
    QWidget::changeEvent(event);
}
