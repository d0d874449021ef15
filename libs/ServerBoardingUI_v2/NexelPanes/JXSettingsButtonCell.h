#pragma once
// How a settings tile draws: a rounded fill (highlight while pressed, else active, else regular;
// blended 60 % towards white while disabled), then inside a 10-point inset the picture (upper
// two thirds) and the title (lower third, "OpenSans-Bold" 14, centred), both in the content
// colour. The colours are fixed at creation from the edition. Main thread only.
#include <ServerBoardingUI_v2/QVBoardingEdition.h>

#include <Platform/Kit/Layer.h>

#include <QImage>
#include <QRectF>
#include <QString>

class QPainter;

class JXSettingsButtonCell {
public:
    explicit JXSettingsButtonCell(QString title = {}, QVBoardingEdition edition = QVBoardingEdition::current());

    bool active() const { return active_; }
    void setActive(bool active) { active_ = active; }
    const QString& title() const { return title_; }
    void setTitle(QString title) { title_ = std::move(title); }
    const QImage& image() const { return image_; }
    void setImage(QImage image) { image_ = std::move(image); }

    const Platform::Kit::Color& regularFillColor() const { return regularFillColor_; }
    const Platform::Kit::Color& regularContentColor() const { return regularContentColor_; }
    const Platform::Kit::Color& activeFillColor() const { return activeFillColor_; }
    const Platform::Kit::Color& activeContentColor() const { return activeContentColor_; }
    const Platform::Kit::Color& highlightFillColor() const { return highlightFillColor_; }
    const Platform::Kit::Color& highlightContentColor() const { return highlightContentColor_; }

    // The colours for a state.
    Platform::Kit::Color fillColor(bool highlighted, bool enabled) const;
    Platform::Kit::Color contentColor(bool highlighted, bool enabled) const;
    // The picture's and the title's rectangles in a frame.
    static QRectF imageRectForFrame(const QRectF& frame);
    static QRectF titleRectForFrame(const QRectF& frame);

    void drawBezelWithFrame(QPainter& painter, const QRectF& frame, bool highlighted, bool enabled) const;
    void drawTitleWithFrame(QPainter& painter, const QRectF& frame, bool highlighted, bool enabled) const;
    void drawImageWithFrame(QPainter& painter, const QRectF& frame, bool highlighted, bool enabled) const;
    void drawWithFrame(QPainter& painter, const QRectF& frame, bool highlighted, bool enabled) const;

private:
    QString title_;
    QImage image_;
    bool active_ = false;
    Platform::Kit::Color regularFillColor_, regularContentColor_, activeFillColor_, activeContentColor_,
        highlightFillColor_, highlightContentColor_;
};

// `color` blended `fraction` of the way towards white (alpha kept).
Platform::Kit::Color JXBlendedTowardsWhite(const Platform::Kit::Color& color, double fraction);
