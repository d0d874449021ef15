#include "QVLineHeightTextField.h"

#include <Platform/Kit/InterfaceLoader.h>

#include <QDynamicPropertyChangeEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

QVLineHeightTextField::QVLineHeightTextField(QWidget* parent) : QLabel(parent) {}

QVLineHeightTextField::~QVLineHeightTextField() = default;

void QVLineHeightTextField::setMaximumLineHeight(double height) {
    maximumLineHeight_ = std::isfinite(height) && height > 0 ? height : 0;
    updateUI();
}

void QVLineHeightTextField::setTextColor(const QColor& color) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, color);
    setPalette(palette);
    updateUI();
}

void QVLineHeightTextField::updateUI() {
    if (text().isEmpty()) return;
    updateGeometry();
    update();
}

bool QVLineHeightTextField::event(QEvent* event) {
    if (event->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == maximumLineHeightProperty) {
        bool ok = false;
        const double value = property(maximumLineHeightProperty).toDouble(&ok);
        setMaximumLineHeight(ok ? value : 0);
    }
    return QLabel::event(event);
}

std::unique_ptr<QTextLayout> QVLineHeightTextField::layoutText(double width, double* height) const {
    QString body = text();
    body.replace(QLatin1Char('\n'), QChar::LineSeparator);
    auto layout = std::make_unique<QTextLayout>(body, font(), const_cast<QVLineHeightTextField*>(this));
    QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
    option.setWrapMode(wordWrap() ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout->setTextOption(option);
    layout->beginLayout();
    // Each line starts at most the cap below the previous one; the last keeps its full height.
    double y = 0, bottom = 0;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        bottom = y + line.height();
        y += std::min(line.height(), lineCap());
    }
    layout->endLayout();
    *height = bottom;
    return layout;
}

QRectF QVLineHeightTextField::textArea() const {
    const double m = margin();
    return QRectF(contentsRect()).adjusted(m, m, -m, -m);
}

double QVLineHeightTextField::blockTop(double blockHeight) const {
    const QRectF area = textArea();
    const Qt::Alignment vertical = alignment() & Qt::AlignVertical_Mask;
    if (vertical & Qt::AlignTop) return area.top();
    if (vertical & Qt::AlignBottom) return area.bottom() + 1 - blockHeight;
    return area.top() + (area.height() - blockHeight) / 2;
}

std::vector<QRectF> QVLineHeightTextField::lineRects() const {
    std::vector<QRectF> rects;
    if (text().isEmpty()) return rects;
    const QRectF area = textArea();
    double height = 0;
    const auto layout = layoutText(area.width(), &height);
    double y = blockTop(height);
    for (int i = 0; i < layout->lineCount(); ++i) {
        const double capped = std::min(layout->lineAt(i).height(), lineCap());
        rects.emplace_back(area.left(), y, area.width(), capped);
        y += capped;
    }
    return rects;
}

void QVLineHeightTextField::paintEvent(QPaintEvent* event) {
    if (!capsLines() || text().isEmpty()) {
        QLabel::paintEvent(event);
        return;
    }
    const QRectF area = textArea();
    double height = 0;
    const auto layout = layoutText(area.width(), &height);
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    layout->draw(&painter, QPointF(area.left(), blockTop(height)));
}

int QVLineHeightTextField::heightForWidth(int width) const {
    if (!capsLines()) return QLabel::heightForWidth(width);
    double height = 0;
    const int margins = 2 * margin() + contentsMargins().top() + contentsMargins().bottom();
    layoutText(std::max(0, width - 2 * margin() - contentsMargins().left() - contentsMargins().right()), &height);
    return static_cast<int>(std::ceil(height)) + margins;
}

QSize QVLineHeightTextField::sizeHint() const {
    QSize size = QLabel::sizeHint();
    if (capsLines()) size.setHeight(heightForWidth(size.width()));
    return size;
}

QSize QVLineHeightTextField::minimumSizeHint() const {
    QSize size = QLabel::minimumSizeHint();
    if (capsLines()) size.setHeight(std::min(size.height(), heightForWidth(size.width())));
    return size;
}

void QVRegisterLineHeightTextField() {
    Platform::Kit::InterfaceLoader::registerClass("QVLineHeightTextField",
                                                  [](QWidget* parent) { return new QVLineHeightTextField(parent); });
}
