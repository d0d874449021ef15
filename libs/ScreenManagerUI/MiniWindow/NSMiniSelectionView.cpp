#include "NSMiniSelectionView.h"

#include <ScreenManagerUI/QVScreenManagerUIResources.h>

#include <CorvexFoundation/QVLog.h>
#include <Platform/Kit/OverlayWindow.h>

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

namespace {

const QBrush& antsBrush() {
    static const QBrush brush(QVImageNamed("ants"));
    return brush;
}

QFont editFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    font.setBold(true);
    return font;
}

}  // namespace

NSMiniSelectionView::NSMiniSelectionView(const Platform::Rect& frame) : View(frame) {
    layer().setDrawer([this](QPainter& painter, const Platform::Kit::Layer&) { draw(painter); });
}

void NSMiniSelectionView::setEdit(bool edit) {
    edit_ = edit;
    layer().setNeedsDisplay();
}

void NSMiniSelectionView::draw(QPainter& painter) const {
    const Platform::Rect b = bounds();
    const double w = b.size.width, h = b.size.height;
    QColor background;
    if (buttonDown_)
        background = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.75f);
    else if (edit_)
        background = QColor::fromRgbF(0.75f, 0.75f, 0.75f, 0.75f);
    else
        background = QColor::fromRgbF(1, 1, 1, 0.5f);
    painter.fillRect(QRectF(0, 0, w, h), background);
    if (!edit_) return;
    painter.save();
    painter.setOpacity(painter.opacity() * 0.75);
    for (const QRectF& line : {QRectF(0, 0, w, 1), QRectF(0, h - 1, w, 1), QRectF(0, 0, 1, h), QRectF(w - 1, 0, 1, h)})
        painter.fillRect(line, antsBrush());
    painter.restore();
    if (dragged_) return;
    const QFont font = editFont();
    const QFontMetricsF metrics(font);
    const QString text = QStringLiteral("Edit");
    const double lw = metrics.horizontalAdvance(text), lh = metrics.height();
    const QRectF label(w / 2 - lw / 2, h / 2 - lh / 2, lw, lh);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setFont(font);
    if (!buttonDown_) {
        painter.setPen(QColor::fromRgbF(1, 1, 1, 1));
        painter.drawText(label.translated(0, 1), Qt::AlignCenter, text);
    }
    painter.setPen(QColor::fromRgbF(0.25f, 0.25f, 0.25f, 1));
    painter.drawText(label, Qt::AlignCenter, text);
}

Platform::Point NSMiniSelectionView::screenLocation(const Platform::Kit::MouseEvent& event) const {
    const Platform::Point origin = window() ? window()->frame().origin : Platform::Point{};
    return {origin.x + event.locationInWindow.x, origin.y + event.locationInWindow.y};
}

void NSMiniSelectionView::movePanel(const Platform::Kit::MouseEvent& event) {
    Platform::Kit::OverlayWindow* panel = window();
    if (!panel) return;
    const Platform::Point now = screenLocation(event);
    panel->setFrame({{windowDownOrigin_.x + now.x - mouseDownLocation_.x, windowDownOrigin_.y + now.y - mouseDownLocation_.y},
                     panel->frame().size},
                    false);
}

void NSMiniSelectionView::mouseDown(const Platform::Kit::MouseEvent& event) {
    mouseDownTimestamp_ = event.timestamp;
    buttonDown_ = true;
    mouseDownLocation_ = screenLocation(event);
    windowDownOrigin_ = window() ? window()->frame().origin : Platform::Point{};
    layer().setNeedsDisplay();
}

void NSMiniSelectionView::mouseDragged(const Platform::Kit::MouseEvent& event) {
    movePanel(event);
    if (!dragged_) {
        dragged_ = true;
        layer().setNeedsDisplay();
    }
}

void NSMiniSelectionView::mouseUp(const Platform::Kit::MouseEvent& event) {
    const double duration = event.timestamp - mouseDownTimestamp_;
    QVLogInfo("clickDuration: %f", duration);
    buttonDown_ = false;
    movePanel(event);
    if (duration >= clickDurationLimit && dragged_) {
        dragged_ = false;
        layer().setNeedsDisplay();
        return;
    }
    sendEditAction();
    dragged_ = false;
    layer().setNeedsDisplay();
}

void NSMiniSelectionView::sendEditAction() {
    if (editTarget_ && editAction_)
        editAction_(*this);
    else
        QVLogError("No action has been set");
}

void NSMiniSelectionView::sendAction() {
    if (action_) action_(*this);
}
