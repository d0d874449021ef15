#include "Button.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

namespace Platform::Kit {

namespace {

bool inside(const View& view, Point windowPoint) {
    const Point p = view.convertPointFromWindow(windowPoint);
    const Rect b = view.bounds();
    return p.x >= 0 && p.y >= 0 && p.x < b.size.width && p.y < b.size.height;
}

QFont controlFont(double pointSize) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(static_cast<int>(pointSize));
    return font;
}

}  // namespace

void CenteredText::draw(QPainter& painter, const QRectF& rect, const std::string& text, double pixelSize) {
    if (text != source_ || pixelSize != pixelSize_ || rect.size() != boxSize_) {
        source_ = text;
        pixelSize_ = pixelSize;
        boxSize_ = rect.size();
        font_ = controlFont(pixelSize);
        const QString string = QString::fromStdString(text);
        layout_ = QStaticText(string);
        layout_.setTextFormat(Qt::PlainText);
        layout_.setPerformanceHint(QStaticText::AggressiveCaching);
        // Where drawText would put the line.
        origin_ = QFontMetricsF(font_).boundingRect(QRectF(QPointF(0, 0), boxSize_), Qt::AlignCenter, string).topLeft();
    }
    painter.setFont(font_);
    painter.drawStaticText(rect.topLeft() + origin_, layout_);
}

Button::Button(const Rect& frame) : View(frame) {
    layer().setDrawer([this](QPainter& painter, const Layer&) { draw(painter); });
}

void Button::setImage(const QImage& image) {
    image_ = image;
    layer().setNeedsDisplay();
}

void Button::setTitle(const std::string& title) {
    title_ = title;
    layer().setNeedsDisplay();
}

void Button::performClick() {
    if (enabled_ && action_) action_(*this);
}

void Button::setEnabled(bool enabled) {
    enabled_ = enabled;
    layer().setNeedsDisplay();
}

void Button::setHighlighted(bool highlighted) {
    if (highlighted_ == highlighted) return;
    highlighted_ = highlighted;
    layer().setNeedsDisplay();
}

void Button::mouseDown(const MouseEvent&) {
    if (enabled_) setHighlighted(true);
}

void Button::mouseDragged(const MouseEvent& event) {
    if (enabled_) setHighlighted(inside(*this, event.locationInWindow));
}

void Button::mouseUp(const MouseEvent& event) {
    const bool click = enabled_ && inside(*this, event.locationInWindow);
    setHighlighted(false);
    if (click) performClick();
}

void Button::draw(QPainter& painter) const {
    const Rect b = bounds();
    const QRectF rect(0, 0, b.size.width, b.size.height);
    if (!image_.isNull()) {
        const QRectF target((b.size.width - image_.width()) / 2, (b.size.height - image_.height()) / 2,
                            image_.width(), image_.height());
        painter.drawImage(target, image_);
    }
    if (!title_.empty()) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(highlighted_ ? QColor(0, 0, 0, 60) : QColor(0, 0, 0, 20));
        painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter.setPen(enabled_ ? QColor(0, 0, 0) : QColor(0, 0, 0, 90));
        titleText_.draw(painter, rect, title_, 12);
    } else if (highlighted_) {
        painter.fillRect(rect, QColor(0, 0, 0, 40));
    }
}

Label::Label(const Rect& frame) : View(frame) {
    layer().setDrawer([this](QPainter& painter, const Layer& layer) {
        const Rect b = layer.bounds();
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        QColor c;
        c.setRgbF(static_cast<float>(color_.red), static_cast<float>(color_.green), static_cast<float>(color_.blue),
                  static_cast<float>(color_.alpha));
        painter.setPen(c);
        painter.setFont(controlFont(pointSize_));
        painter.drawText(QRectF(0, 0, b.size.width, b.size.height), Qt::AlignCenter, QString::fromStdString(text_));
    });
}

void Label::setText(const std::string& text) {
    if (text_ == text) return;
    text_ = text;
    layer().setNeedsDisplay();
}

void Label::setColor(const Color& color) {
    color_ = color;
    layer().setNeedsDisplay();
}

void Label::setPointSize(double size) {
    pointSize_ = size;
    layer().setNeedsDisplay();
}

}  // namespace Platform::Kit
