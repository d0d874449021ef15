#include "QVQRCodeServerWindowController.h"

#include "QVQRCodeText.h"

#include <CorvexFoundation/QVLog.h>
#include <L10n/QVLocalizedString.h>
#include <Platform/Base/RunLoop.h>

#include <QEvent>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QStringList>
#include <QVBoxLayout>

#include <chrono>
#include <utility>

namespace {

constexpr int kWindowWidth = 360;
constexpr int kSideMargin = 28;
constexpr auto kRefreshInterval = std::chrono::seconds(3);

QLabel* makeField(QWidget* parent, const char* name, int pointSizeDelta, bool bold) {
    auto* field = new QLabel(parent);
    field->setObjectName(QLatin1String(name));
    field->setAlignment(Qt::AlignCenter);
    field->setWordWrap(true);
    QFont font = field->font();
    if (pointSizeDelta) font.setPointSizeF(font.pointSizeF() + pointSizeDelta);
    font.setBold(bold);
    field->setFont(font);
    return field;
}

// The text in lines no wider than width, broken after a "/" where it can be; a field wider than a
// line alone is broken between characters (never inside a surrogate pair).
QString brokenAfterSlashes(const QString& text, const QFontMetrics& metrics, int width) {
    QStringList lines;
    QString line;
    const auto fits = [&](const QString& candidate) { return metrics.horizontalAdvance(candidate) <= width; };
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('/'), start);
        end = end < 0 ? text.size() : end + 1;
        const QString field = text.mid(start, end - start);
        start = end;
        if (fits(line + field)) {
            line += field;
            continue;
        }
        if (!line.isEmpty()) lines.push_back(std::exchange(line, QString()));
        if (fits(field)) {
            line = field;
            continue;
        }
        for (qsizetype at = 0; at < field.size();) {
            const qsizetype n = field.at(at).isHighSurrogate() && at + 1 < field.size() ? 2 : 1;
            const QString piece = field.mid(at, n);
            if (!line.isEmpty() && !fits(line + piece)) lines.push_back(std::exchange(line, QString()));
            line += piece;
            at += n;
        }
    }
    if (!line.isEmpty()) lines.push_back(line);
    return lines.join(QLatin1Char('\n'));
}

QString localized(const char* key) {
    return QString::fromStdString(QVLocalizedString(key));
}

}  // namespace

QVQRCodeServerWindowController::QVQRCodeServerWindowController(QVQRCodeImageRep::Sources sources, QWidget* parent)
    : QWidget(parent, Qt::Window), sources_(std::move(sources)) {
    QVLogInfo("");
    setObjectName(QStringLiteral("QVQRCodeServerWindowController"));
    setWindowTitle(localized("qrcode/windowTitle"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
    setFixedWidth(kWindowWidth);

    instructionsField_ = makeField(this, "instructionsField", 0, false);
    instructionsField_->setText(localized("qrcode/instructions"));
    qrcodeImageView_ = new QLabel(this);
    qrcodeImageView_->setObjectName(QStringLiteral("qrcodeImageView"));
    qrcodeImageView_->setFixedSize(QVQRCodeImageRep::kImagePoints, QVQRCodeImageRep::kImagePoints);
    qrcodeImageView_->setAlignment(Qt::AlignCenter);
    errorTitleField_ = makeField(this, "errorTitleField", 2, true);
    errorMessageField_ = makeField(this, "errorMessageField", 0, false);
    addressField_ = makeField(this, "addressField", 0, true);
    addressField_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    payloadField_ = makeField(this, "payloadField", -1, false);
    payloadField_->setWordWrap(false);
    payloadField_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette quiet = payloadField_->palette();
    quiet.setColor(QPalette::WindowText, QColor(0x59, 0x59, 0x59));
    payloadField_->setPalette(quiet);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kSideMargin, 24, kSideMargin, 24);
    layout->setSpacing(12);
    layout->addWidget(instructionsField_);
    layout->addWidget(qrcodeImageView_, 0, Qt::AlignHCenter);
    layout->addSpacing(4);
    layout->addWidget(errorTitleField_);
    layout->addWidget(errorMessageField_);
    layout->addWidget(addressField_);
    layout->addWidget(payloadField_);
}

QVQRCodeServerWindowController::~QVQRCodeServerWindowController() {
    if (refreshTimer_) refreshTimer_->invalidate();
}

void QVQRCodeServerWindowController::showWindow() {
    windowDidBecomeKey();
    if (Platform::Kit::Window* kit = Platform::Kit::Window::windowForWidget(this)) {
        kit->center();
        kit->setLevel(kWindowLevel);
        kit->makeKeyAndOrderFront();
        return;
    }
    if (QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
    show();
    raise();
    activateWindow();
}

void QVQRCodeServerWindowController::windowDidBecomeKey() {
    QVQRCodeImageRep rep(sources_);
    const auto& payload = rep.payloadString();
    if (payload && payload == shownPayload_ && !qrcodeImageView_->isHidden()) return;
    shownPayload_ = payload;
    const QVQRCodeImage* image = payload && rep.image() ? &*rep.image() : nullptr;
    const bool showsCode = image != nullptr;
    instructionsField_->setVisible(showsCode);
    qrcodeImageView_->setVisible(showsCode);
    addressField_->setVisible(showsCode);
    payloadField_->setVisible(payload.has_value());
    // A payload too long for one symbol (no reason to give) still shows as text.
    errorTitleField_->setVisible(!payload);
    errorMessageField_->setVisible(!payload);
    if (payload) {
        const QString text = QString::fromStdString(*payload);
        payloadField_->setText(brokenAfterSlashes(text, QFontMetrics(payloadField_->font()), kWindowWidth - 2 * kSideMargin));
        payloadField_->setToolTip(text);
    } else {
        payloadField_->clear();
        payloadField_->setToolTip({});
    }
    if (!showsCode) qrcodeImageView_->clear();
    if (!payload) {
        const bool noSecret = rep.unavailableReason() == QVQRCodeUnavailable::NoPairingSecret;
        errorTitleField_->setText(localized(noSecret ? "qrcode/noSecretTitle" : "qrcode/noAddressTitle"));
        errorMessageField_->setText(localized(noSecret ? "qrcode/noSecretMessage" : "qrcode/noAddressMessage"));
    }
    if (showsCode) {
        QImage drawn(image->rgba.data(), image->side, image->side, image->side * 4, QImage::Format_RGBA8888);
        QPixmap pixmap = QPixmap::fromImage(drawn.copy());
        // The image has 4 pixels a point: shown at its point size.
        pixmap.setDevicePixelRatio(qreal(image->side) / QVQRCodeImageRep::kImagePoints);
        qrcodeImageView_->setPixmap(pixmap);
        const auto main = rep.mainInteface();
        addressField_->setText(
            main ? QString::fromStdString(QVQRCodeLocalizedWithObject("qrcode/addressFormat", main->second)) : QString());
    }
    adjustSize();
}

void QVQRCodeServerWindowController::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) windowDidBecomeKey();
    QWidget::changeEvent(event);
}

void QVQRCodeServerWindowController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (refreshTimer_) return;
    refreshTimer_ = Platform::RunLoop::main().scheduleTimer(kRefreshInterval, true, [this](Platform::Timer&) {
        windowDidBecomeKey();
    });
}

void QVQRCodeServerWindowController::hideEvent(QHideEvent* event) {
    if (refreshTimer_) refreshTimer_->invalidate();
    refreshTimer_.reset();
    QWidget::hideEvent(event);
}
