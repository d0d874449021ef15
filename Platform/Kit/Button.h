#pragma once
// A push button of the overlay views: an image or a title drawn in its layer, an action sent
// when a press is released inside it, a highlight while pressed, enabled or not. Main thread.
#include <Platform/Kit/View.h>

#include <QFont>
#include <QImage>
#include <QStaticText>

#include <functional>
#include <string>

namespace Platform::Kit {

// A button's title in the controls' font, laid out once per text and size and drawn centred in
// a rect where drawText would put it: a moving toolbar draws its titles every frame.
class CenteredText {
public:
    void draw(QPainter& painter, const QRectF& rect, const std::string& text, double pixelSize);

private:
    std::string source_;
    double pixelSize_ = -1;
    QSizeF boxSize_;
    QFont font_;
    QStaticText layout_;
    QPointF origin_;
};

class Button : public View {
public:
    explicit Button(const Rect& frame = {});

    void setImage(const QImage& image);
    const QImage& image() const { return image_; }
    void setTitle(const std::string& title);
    const std::string& title() const { return title_; }
    void setAction(std::function<void(Button&)> action) { action_ = std::move(action); }
    // Sends the action as a click would.
    void performClick();
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_; }
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return highlighted_; }

    bool acceptsFirstMouse() const override { return true; }
    void mouseDown(const MouseEvent& event) override;
    void mouseDragged(const MouseEvent& event) override;
    void mouseUp(const MouseEvent& event) override;

private:
    void draw(QPainter& painter) const;

    QImage image_;
    std::string title_;
    mutable CenteredText titleText_;
    std::function<void(Button&)> action_;
    bool enabled_ = true;
    bool highlighted_ = false;
};

// A line of text, centred in its frame. Sizes come from the font.
class Label : public View {
public:
    explicit Label(const Rect& frame = {});
    void setText(const std::string& text);
    const std::string& text() const { return text_; }
    void setColor(const Color& color);
    void setPointSize(double size);

private:
    std::string text_;
    Color color_{0, 0, 0, 1};
    double pointSize_ = 12;
};

}  // namespace Platform::Kit
