#include "JXSettingsButtonCell.h"

#include <ServerBoardingUI_v2/QVAppearanceMac.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr double inset = 10.0;
constexpr double cornerRadius = 5.0;
constexpr double disabledBlend = 0.6;
constexpr double highlightBlend = 0.3;
}  // namespace

Platform::Kit::Color JXBlendedTowardsWhite(const Platform::Kit::Color& color, double fraction) {
    auto towards = [fraction](double component) { return component + (1.0 - component) * fraction; };
    return {towards(color.red), towards(color.green), towards(color.blue), color.alpha};
}

JXSettingsButtonCell::JXSettingsButtonCell(QString title, QVBoardingEdition edition) : title_(std::move(title)) {
    const auto white = Platform::Kit::Color::white(1.0);
    if (edition.nexelView) {
        regularFillColor_ = colorWithHexString("B8B8B8").value_or(white);
        activeFillColor_ = QVAppearanceMac::defaultRedColor().withAlpha(0.4);
    } else {
        regularFillColor_ = Platform::Kit::Color::white(1.0, 0.2);
        activeFillColor_ = Platform::Kit::Color::white(1.0, 0.7);
    }
    regularContentColor_ = white;
    activeContentColor_ = QVAppearanceMac::defaultRedColor();
    highlightFillColor_ = JXBlendedTowardsWhite(regularFillColor_, highlightBlend);
    highlightContentColor_ = white;
}

Platform::Kit::Color JXSettingsButtonCell::fillColor(bool highlighted, bool enabled) const {
    const auto& color = highlighted ? highlightFillColor_ : active_ ? activeFillColor_ : regularFillColor_;
    return enabled ? color : JXBlendedTowardsWhite(color, disabledBlend);
}

Platform::Kit::Color JXSettingsButtonCell::contentColor(bool highlighted, bool enabled) const {
    const auto& color = highlighted ? highlightContentColor_ : active_ ? activeContentColor_ : regularContentColor_;
    return enabled ? color : JXBlendedTowardsWhite(color, disabledBlend);
}

QRectF JXSettingsButtonCell::imageRectForFrame(const QRectF& frame) {
    const QRectF inner = frame.adjusted(inset, inset, -inset, -inset);
    return {inner.x(), inner.y(), inner.width(), inner.height() * 2.0 / 3.0};
}

QRectF JXSettingsButtonCell::titleRectForFrame(const QRectF& frame) {
    const QRectF inner = frame.adjusted(inset, inset, -inset, -inset);
    const QRectF image = imageRectForFrame(frame);
    return {inner.x(), image.bottom(), inner.width(), inner.height() / 3.0};
}

void JXSettingsButtonCell::drawBezelWithFrame(QPainter& painter, const QRectF& frame, bool highlighted,
                                              bool enabled) const {
    // The tile is painted over its parent's background: clearing first would punch a hole in it.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(frame, cornerRadius, cornerRadius);
    painter.fillPath(path, QVQColor(fillColor(highlighted, enabled)));
    painter.restore();
}

void JXSettingsButtonCell::drawTitleWithFrame(QPainter& painter, const QRectF& frame, bool highlighted,
                                              bool enabled) const {
    painter.save();
    QFont font;
    font.setFamilies({"OpenSans-Bold", "Open Sans"});
    font.setBold(true);
    font.setPixelSize(14);
    painter.setFont(font);
    painter.setPen(QVQColor(contentColor(highlighted, enabled)));
    painter.drawText(titleRectForFrame(frame), Qt::AlignHCenter | Qt::AlignVCenter, title_);
    painter.restore();
}

void JXSettingsButtonCell::drawImageWithFrame(QPainter& painter, const QRectF& frame, bool highlighted,
                                              bool enabled) const {
    if (image_.isNull()) return;
    const QImage tinted = QVImageTintedWithColor(image_, contentColor(highlighted, enabled));
    // Scaled proportionally, down only, centred in the picture's rectangle.
    const QRectF box = imageRectForFrame(frame);
    QSizeF size = tinted.size() / tinted.devicePixelRatio();
    if (size.width() > box.width() || size.height() > box.height()) size.scale(box.size(), Qt::KeepAspectRatio);
    const QRectF target(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(),
                        size.height());
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, tinted);
    painter.restore();
}

void JXSettingsButtonCell::drawWithFrame(QPainter& painter, const QRectF& frame, bool highlighted, bool enabled) const {
    drawBezelWithFrame(painter, frame, highlighted, enabled);
    drawTitleWithFrame(painter, frame, highlighted, enabled);
    drawImageWithFrame(painter, frame, highlighted, enabled);
}
