#include "QVBoardingButtons.h"

#include "QVAppearanceMac.h"
#include "QVViewAnimation.h"

#include <CorvexFoundation/QVAppIdentity.h>
#include <Platform/Kit/InterfaceLoader.h>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

std::optional<QVBoardingButtonEdition>& chosenEdition() {
    static std::optional<QVBoardingButtonEdition> edition;
    return edition;
}

Platform::Kit::Color blend(const Platform::Kit::Color& from, const Platform::Kit::Color& to, double fraction) {
    auto mix = [fraction](double a, double b) { return a + (b - a) * fraction; };
    return {mix(from.red, to.red), mix(from.green, to.green), mix(from.blue, to.blue), mix(from.alpha, to.alpha)};
}

Platform::Kit::Color hex(const char* text) {
    return colorWithHexString(text).value_or(Platform::Kit::Color{});
}

void fillRounded(QPainter& painter, const QRectF& rect, double radius, const Platform::Kit::Color& color) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, QVQColor(color));
}

void strokeRounded(QPainter& painter, const QRectF& rect, double radius, const Platform::Kit::Color& color) {
    QPainterPath path;
    const double r = std::max(0.0, radius);
    path.addRoundedRect(rect, r, r);
    painter.strokePath(path, QPen(QVQColor(color), 1.0));
}

void drawTitle(QPainter& painter, const QRectF& rect, const QString& title, const QFont& font, const Platform::Kit::Color& color,
               Qt::Alignment alignment, double contextAlpha) {
    painter.save();
    painter.setOpacity(painter.opacity() * contextAlpha);
    painter.setFont(font);
    painter.setPen(QVQColor(color));
    painter.drawText(rect, static_cast<int>(alignment | Qt::AlignTop), title);
    painter.restore();
}

QVButtonCellState stateOf(const QAbstractButton& button) {
    return {button.isDown(), button.isEnabled()};
}

}  // namespace

QVBoardingButtonEdition QVBoardingButtonEdition::current() {
    if (chosenEdition()) return *chosenEdition();
    return {NexelView(), QuillonVireo()};
}

void QVBoardingButtonEdition::setCurrent(std::optional<QVBoardingButtonEdition> edition) {
    chosenEdition() = edition;
}

QFont QVBoardingFont(const std::string& faceName, double size, bool underline) {
    // Face names map onto a family and a weight of the installed fonts.
    struct Face {
        const char* name;
        const char* family;
        QFont::Weight weight;
    };
    static const Face faces[] = {{"OpenSans-Bold", "Open Sans", QFont::Bold},
                                 {"OpenSans-Semibold", "Open Sans", QFont::DemiBold},
                                 {"Gotham Rounded Bold", "Gotham Rounded", QFont::Bold},
                                 {"Gotham Rounded Medium", "Gotham Rounded", QFont::Medium},
                                 {"Gotham Rounded Book", "Gotham Rounded", QFont::Normal}};
    QFont font;
    bool found = false;
    for (const Face& face : faces) {
        if (faceName != face.name) continue;
        if (QFontDatabase::families().contains(QString::fromLatin1(face.family))) {
            font = QFont(QString::fromLatin1(face.family));
            font.setWeight(face.weight);
            found = true;
        }
        break;
    }
    if (!found) {
        // A face that is not installed falls back silently. The faces asked for are all
        // sans-serif: so is their stand-in wherever the system's general font leaves the family
        // open (it falls back to a serif face otherwise).
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setStyleHint(QFont::SansSerif);
    }
    font.setPointSizeF(size);
    font.setUnderline(underline);
    return font;
}

// Light cell.

QVBoardingLightButtonCell::QVBoardingLightButtonCell(QVBoardingButtonEdition edition) : edition_(edition) {
    const Platform::Kit::Color paleWhite = Platform::Kit::Color::white(1, 0.2);
    fillColor = paleWhite;
    cornerRadius = QVAppearanceMac::defaultCornerRadius();
    highlightFillColor = blend(paleWhite, Platform::Kit::Color::white(1, 1), 0.1);
    if (edition.quillonVireo) {
        fontSize = 14;
        cornerRadius = QVAppearanceMac::defaultVireoCornerRadius();
        bezelColor = QVAppearanceMac::defaultRedColor();
        fillColor = std::nullopt;
    } else if (edition.nexelView) {
        fillColor = QVAppearanceMac::defaultRedColor();
        highlightFillColor = blend(paleWhite, QVAppearanceMac::defaultRedColor(), 0.5);
    }
}

std::string QVBoardingLightButtonCell::fontName() const {
    if (edition_.quillonVireo || edition_.nexelView) return bold ? "OpenSans-Bold" : "OpenSans-Semibold";
    return bold ? "Gotham Rounded Bold" : "Gotham Rounded Medium";
}

QFont QVBoardingLightButtonCell::font() const {
    return QVBoardingFont(fontName(), fontSize);
}

std::optional<Platform::Kit::Color> QVBoardingLightButtonCell::fillForState(QVButtonCellState state) const {
    std::optional<Platform::Kit::Color> fill = state.highlighted ? std::optional(highlightFillColor) : fillColor;
    if (fill && !state.enabled) fill = fill->withAlpha(0.5);
    return fill;
}

std::optional<Platform::Kit::Color> QVBoardingLightButtonCell::outlineForState(QVButtonCellState state) const {
    if (bezelColor && !state.enabled) return bezelColor->withAlpha(0.5);
    return bezelColor;
}

Platform::Kit::Color QVBoardingLightButtonCell::titleColorForState(QVButtonCellState state) const {
    return state.enabled ? titleColor : titleColor.withAlpha(0.3);
}

QRectF QVBoardingLightButtonCell::titleRect(const QRectF& frame) const {
    QRectF rect(frame.x() + 2.0, frame.y() + std::ceil(frame.height() * 0.5 - fontSize + 2.0 + titleLineOffset),
                frame.width() - 4.0, frame.height() - 4.0);
    if (edition_.quillonVireo || edition_.nexelView) {
        rect.translate(0, -2.0);
        if (!image.isNull()) rect.moveLeft(frame.x() + 18.0);
    }
    return rect;
}

QRectF QVBoardingLightButtonCell::imageRect(const QSizeF& viewSize, const QSizeF& imageSize) {
    return {viewSize.width() - imageSize.width() - 16.0, std::ceil(viewSize.height() * 0.5 - imageSize.height() * 0.5) + 1.0,
            imageSize.width(), imageSize.height()};
}

QSizeF QVBoardingLightButtonCell::cellSize(const QString& title) const {
    const double width = QFontMetricsF(font()).horizontalAdvance(title);
    const bool small = fontSize >= 11.0 && fontSize < 15.0;
    return {width + 4.0 + (small ? 14.0 : 40.0), small ? 28.0 : 38.0};
}

QSizeF QVBoardingLightButtonCell::titleSize(const QString& title) const {
    const QFontMetricsF metrics(font());
    // Height: the glyphs above the baseline (the font's line gap and descent may reach into the
    // pill's rounded edge).
    return {metrics.horizontalAdvance(title) + 4.0, metrics.ascent()};
}

void QVBoardingLightButtonCell::draw(QPainter& painter, const QRectF& frame, const QString& title,
                                     QVButtonCellState state) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (const auto fill = fillForState(state)) fillRounded(painter, frame, cornerRadius, *fill);
    if (const auto outline = outlineForState(state))
        strokeRounded(painter, frame.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 1.5, *outline);
    drawTitle(painter, titleRect(frame), title, font(), titleColorForState(state),
              leftAligned() ? Qt::AlignLeft : Qt::AlignHCenter, titleContextAlpha(state));
    if (edition_.quillonVireo && !image.isNull()) {
        painter.setOpacity(0.66);
        painter.drawImage(imageRect(frame.size(), image.size()), image);
    }
    painter.restore();
}

QVBoardingLightButton::QVBoardingLightButton(QWidget* parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void QVBoardingLightButton::applyAlternateNexelStyle() {
    cell_.titleColor = QVAppearanceMac::defaultRedColor();
    cell_.fillColor = Platform::Kit::Color::white(0.85, 1.0);
    update();
}

QSize QVBoardingLightButton::sizeHint() const {
    const QSizeF size = cell_.cellSize(text());
    return {static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height()))};
}

void QVBoardingLightButton::sizeToFitMinWidth(double minimum) {
    const QRect remembered = geometry();
    const int width = static_cast<int>(std::max<double>(sizeHint().width(), minimum));
    const int parentWidth = parentWidget() ? parentWidget()->width() : width;
    const int x = static_cast<int>(std::ceil(parentWidth * 0.5 - width * 0.5));
    setMinimumWidth(0);
    setMaximumWidth(QWIDGETSIZE_MAX);
    setGeometry(x, remembered.y(), width, remembered.height());
}

void QVBoardingLightButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    cell_.draw(painter, QRectF(rect()), text(), stateOf(*this));
}

// Solid, gray and link cells.

std::optional<Platform::Kit::Color> QVBoardingStyledButtonCell::fillForState(QVButtonCellState state) const {
    switch (style_) {
    case QVBoardingButtonStyle::Solid:
        if (!state.enabled) return Platform::Kit::Color::white(1.0, 0.2);
        return state.highlighted ? QVAppearanceMac::boardingDarkColor().withAlpha(0.75) : QVAppearanceMac::boardingDarkColor();
    case QVBoardingButtonStyle::Gray:
        return state.highlighted ? blend(hex("EFEFEF"), {0, 0, 0, 1}, 0.05) : hex("EFEFEF");
    case QVBoardingButtonStyle::Link: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Platform::Kit::Color> QVBoardingStyledButtonCell::outlineForState(QVButtonCellState state) const {
    if (style_ != QVBoardingButtonStyle::Gray) return std::nullopt;
    return state.highlighted ? blend(hex("E0E0E0"), {0, 0, 0, 1}, 0.05) : hex("E0E0E0");
}

Platform::Kit::Color QVBoardingStyledButtonCell::titleColorForState(QVButtonCellState state) const {
    switch (style_) {
    case QVBoardingButtonStyle::Solid: return state.enabled ? Platform::Kit::Color::white(1) : Platform::Kit::Color::white(1.0, 0.3);
    case QVBoardingButtonStyle::Gray: return hex("2D2D2D");
    case QVBoardingButtonStyle::Link: {
        const Platform::Kit::Color text = textColor.value_or(Platform::Kit::Color::white(1));
        if (!state.highlighted) return text;
        return downTextColor.value_or(text.withAlpha(0.6));
    }
    }
    return {};
}

QRectF QVBoardingStyledButtonCell::titleRect(const QRectF& f) const {
    switch (style_) {
    case QVBoardingButtonStyle::Solid: return {f.x() + 2, f.y() + 9, f.width() - 4, f.height() - 16};
    case QVBoardingButtonStyle::Gray: return {f.x() + 2, f.y() + 5, f.width() - 4, f.height() - 4};
    case QVBoardingButtonStyle::Link: return {f.x() + 2, f.y() + 8, f.width() - 4, f.height() - 10};
    }
    return f;
}

QFont QVBoardingStyledButtonCell::font() const {
    switch (style_) {
    case QVBoardingButtonStyle::Solid: return QVBoardingFont("Gotham Rounded Medium", 15);
    case QVBoardingButtonStyle::Gray: return QVBoardingFont("Gotham Rounded Medium", 12);
    case QVBoardingButtonStyle::Link: return QVBoardingFont("Gotham Rounded Book", 16, true);
    }
    return {};
}

void QVBoardingStyledButtonCell::draw(QPainter& painter, const QRectF& frame, const QString& title,
                                      QVButtonCellState state) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = QVAppearanceMac::defaultCornerRadius();
    if (const auto fill = fillForState(state)) fillRounded(painter, frame, radius, *fill);
    if (const auto outline = outlineForState(state))
        strokeRounded(painter, frame.adjusted(0.5, 0.5, -0.5, -0.5), radius - 1.5, *outline);
    drawTitle(painter, titleRect(frame), title, font(), titleColorForState(state), Qt::AlignHCenter, 1.0);
    painter.restore();
}

QVBoardingStyledButton::QVBoardingStyledButton(QVBoardingButtonStyle style, QWidget* parent)
    : QAbstractButton(parent), cell_(style) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void QVBoardingStyledButton::widenToFitTitle() {
    const QRectF frame(rect());
    const double margins = frame.width() - cell_.titleRect(frame).width();
    const int needed = static_cast<int>(std::ceil(QFontMetricsF(cell_.font()).horizontalAdvance(text()) + margins));
    if (needed <= width()) return;
    const int left = x() - (needed - width() + 1) / 2;
    setGeometry(left, y(), needed, height());
}

void QVBoardingStyledButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    cell_.draw(painter, QRectF(rect()), text(), stateOf(*this));
}

QVLinkButton::QVLinkButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    QPalette palette = this->palette();
    palette.setColor(QPalette::ButtonText, linkColor());
    setPalette(palette);
    setStyleSheet("QPushButton { border: none; background: transparent; }");
}

QColor QVLinkButton::linkColor() {
    return QColor::fromHsvF(0.58f, 0.75f, 0.81f, 1.0f);
}

void QVRegisterBoardingButtons() {
    using Platform::Kit::InterfaceLoader;
    InterfaceLoader::registerClass("QVLinkButton", [](QWidget* parent) { return new QVLinkButton(parent); });
    InterfaceLoader::registerClass("QVBoardingLightButton", [](QWidget* parent) { return new QVBoardingLightButton(parent); });
    InterfaceLoader::registerClass("QVBoardingSolidButton",
                                   [](QWidget* parent) { return new QVBoardingStyledButton(QVBoardingButtonStyle::Solid, parent); });
    InterfaceLoader::registerClass("QVBoardingGrayButton",
                                   [](QWidget* parent) { return new QVBoardingStyledButton(QVBoardingButtonStyle::Gray, parent); });
    InterfaceLoader::registerClass("QVBoardingLinkButton",
                                   [](QWidget* parent) { return new QVBoardingStyledButton(QVBoardingButtonStyle::Link, parent); });
}
