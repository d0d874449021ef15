#pragma once
// A label whose lines stand at most maximumLineHeight apart: below a line whose font is taller
// the next one starts at the cap, a shorter line keeps its own height; the last line keeps its
// full height. 0 means no cap. The value is set in code, or as the
// dynamic property "maximumLineHeight" (what interface files and the pane base set). Plain text
// only: rich text is drawn as QLabel draws it. Main thread.
#include <QColor>
#include <QLabel>
#include <QRectF>

#include <limits>
#include <memory>
#include <vector>

class QTextLayout;

class QVLineHeightTextField : public QLabel {
public:
    static constexpr const char* maximumLineHeightProperty = "maximumLineHeight";

    explicit QVLineHeightTextField(QWidget* parent = nullptr);
    ~QVLineHeightTextField() override;

    double maximumLineHeight() const { return maximumLineHeight_; }
    void setMaximumLineHeight(double height);
    // Sets the text colour and lays the text out again.
    void setTextColor(const QColor& color);
    void updateUI();

    // Each laid-out line's rectangle (its distance to the next line) in the widget, for the current size
    // (plain text).
    std::vector<QRectF> lineRects() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return wordWrap(); }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool capsLines() const { return maximumLineHeight_ > 0 && textFormat() != Qt::RichText && !Qt::mightBeRichText(text()); }
    double lineCap() const { return maximumLineHeight_ > 0 ? maximumLineHeight_ : std::numeric_limits<double>::infinity(); }
    // The text laid out in width; height gets the block's height (the sum of the lines').
    std::unique_ptr<QTextLayout> layoutText(double width, double* height) const;
    QRectF textArea() const;
    // The block's top in the widget for the vertical alignment.
    double blockTop(double blockHeight) const;

    double maximumLineHeight_ = 0;
};

// Registers "QVLineHeightTextField" with the interface loader.
void QVRegisterLineHeightTextField();
