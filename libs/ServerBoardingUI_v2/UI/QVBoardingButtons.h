#pragma once
// The onboarding windows' own buttons, drawn with QPainter: each button keeps a cell that holds
// its look and does the drawing, so the geometry and colours are plain functions of the cell's
// state. Light (configurable fill, outline, title, and in the top edition an icon at the right),
// solid (dark fill), gray (light grey with an outline) and link (underlined title) buttons.
// Main thread.
#include <Platform/Kit/Layer.h>
#include <Platform/Kit/TextFit.h>

#include <QAbstractButton>
#include <QPushButton>
#include <QFont>
#include <QImage>

#include <optional>
#include <string>

class QPainter;

// The look of the edition the buttons are made for.
struct QVBoardingButtonEdition {
    bool nexelView = false;
    bool quillonVireo = false;
    static QVBoardingButtonEdition current();
    static void setCurrent(std::optional<QVBoardingButtonEdition> edition);
};

// A font by its face name ("OpenSans-Semibold", "Gotham Rounded Medium"), or the system font of
// the size, logging "Cannot load font: %@" once per name.
QFont QVBoardingFont(const std::string& faceName, double size, bool underline = false);

struct QVButtonCellState {
    bool highlighted = false;
    bool enabled = true;
};

class QVBoardingLightButtonCell {
public:
    explicit QVBoardingLightButtonCell(QVBoardingButtonEdition edition = QVBoardingButtonEdition::current());

    double fontSize = 15;
    double cornerRadius = 4;
    Platform::Kit::Color titleColor{1, 1, 1, 1};
    std::optional<Platform::Kit::Color> bezelColor;
    std::optional<Platform::Kit::Color> fillColor;
    Platform::Kit::Color highlightFillColor;
    double titleLineOffset = 0;
    bool bold = false;
    QImage image;

    QVBoardingButtonEdition edition() const { return edition_; }
    std::string fontName() const;
    QFont font() const;
    // The fill and the outline for the state (none: not drawn).
    std::optional<Platform::Kit::Color> fillForState(QVButtonCellState state) const;
    std::optional<Platform::Kit::Color> outlineForState(QVButtonCellState state) const;
    Platform::Kit::Color titleColorForState(QVButtonCellState state) const;
    // The painter's opacity while the title is drawn.
    static double titleContextAlpha(QVButtonCellState state) { return state.enabled ? 1.0 : 0.5; }
    QRectF titleRect(const QRectF& frame) const;
    // The icon's place in a view of that size (top edition).
    static QRectF imageRect(const QSizeF& viewSize, const QSizeF& imageSize);
    QSizeF cellSize(const QString& title) const;
    // The room the title needs inside the frame: its width with titleRect's insets, its height above
    // the baseline.
    QSizeF titleSize(const QString& title) const;
    bool leftAligned() const { return edition_.quillonVireo && !image.isNull(); }
    void draw(QPainter& painter, const QRectF& frame, const QString& title, QVButtonCellState state) const;

private:
    QVBoardingButtonEdition edition_;
};

class QVBoardingLightButton : public QAbstractButton, public Platform::Kit::DrawnTitle {
public:
    explicit QVBoardingLightButton(QWidget* parent = nullptr);
    QVBoardingLightButtonCell& cell() { return cell_; }
    const QVBoardingLightButtonCell& cell() const { return cell_; }

    void setFontSize(double size) { cell_.fontSize = size, update(); }
    void setTitleLineOffset(double offset) { cell_.titleLineOffset = offset, update(); }
    void setBold(bool bold) { cell_.bold = bold, update(); }
    void setCornerRadius(double radius) { cell_.cornerRadius = radius, update(); }
    void setTitleColor(const Platform::Kit::Color& color) { cell_.titleColor = color, update(); }
    void setFillColor(std::optional<Platform::Kit::Color> color) { cell_.fillColor = color, update(); }
    void setBezelColor(std::optional<Platform::Kit::Color> color) { cell_.bezelColor = color, update(); }
    void setImage(const QImage& image) { cell_.image = image, update(); }
    void applyAlternateNexelStyle();
    void sizeToFit() { sizeToFitMinWidth(0); }
    // Fits the title, at least minimum wide, centred in the parent; y and height kept.
    void sizeToFitMinWidth(double minimum);
    QSize sizeHint() const override;
    QSizeF drawnTitleSize() const override { return cell_.titleSize(text()); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoardingLightButtonCell cell_;
};

enum class QVBoardingButtonStyle { Solid, Gray, Link };

// The solid, gray and link cells: fixed looks (the link's colours settable).
class QVBoardingStyledButtonCell {
public:
    explicit QVBoardingStyledButtonCell(QVBoardingButtonStyle style) : style_(style) {}
    QVBoardingButtonStyle style() const { return style_; }
    std::optional<Platform::Kit::Color> textColor;      // link: white when none
    std::optional<Platform::Kit::Color> downTextColor;  // link: textColor at 0.6 when none

    std::optional<Platform::Kit::Color> fillForState(QVButtonCellState state) const;
    std::optional<Platform::Kit::Color> outlineForState(QVButtonCellState state) const;
    Platform::Kit::Color titleColorForState(QVButtonCellState state) const;
    QRectF titleRect(const QRectF& frame) const;
    QFont font() const;
    void draw(QPainter& painter, const QRectF& frame, const QString& title, QVButtonCellState state) const;

private:
    QVBoardingButtonStyle style_;
};

class QVBoardingStyledButton : public QAbstractButton {
public:
    QVBoardingStyledButton(QVBoardingButtonStyle style, QWidget* parent = nullptr);
    QVBoardingStyledButtonCell& cell() { return cell_; }
    QSize sizeHint() const override { return {120, 36}; }
    // Grows the button about its centre until its title fits; never narrows it.
    void widenToFitTitle();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoardingStyledButtonCell cell_;
};

// A plain push button restyled as a link: the link colour (hue 0.58, saturation 0.75, brightness
// 0.81), its own font underlined, no frame, the pointing-hand cursor.
class QVLinkButton : public QPushButton {
public:
    explicit QVLinkButton(QWidget* parent = nullptr);
    static QColor linkColor();
};

// Registers the button classes with the interface loader (QVBoardingLightButton,
// QVBoardingSolidButton, QVBoardingGrayButton, QVBoardingLinkButton, QVLinkButton).
void QVRegisterBoardingButtons();
