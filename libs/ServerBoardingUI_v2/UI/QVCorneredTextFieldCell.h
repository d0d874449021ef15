#pragma once
// A text field in a rounded frame: clear background, a frame of radius 8 stroked 2 points wide in
// dark grey and clipped to its own shape (so its inner half shows), the text inside it. While the
// field has the keyboard focus the same shape is drawn in the palette's highlight colour, as the
// focus ring. Main thread.
#include <QLineEdit>
#include <QPainterPath>

class QVCorneredTextFieldCell : public QLineEdit {
public:
    explicit QVCorneredTextFieldCell(QWidget* parent = nullptr);

    // The frame's shape, which is also the focus ring's.
    static QPainterPath framePath(const QRectF& frame);
    static constexpr double cornerRadius = 8.0;
    static constexpr double lineWidth = 2.0;
    // The system's dark grey (white 1/3).
    static QColor frameColor() { return QColor::fromRgbF(1.0f / 3, 1.0f / 3, 1.0f / 3, 1.0f); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Makes the class known to interface files by its name.
void QVRegisterCorneredTextFieldCell();
