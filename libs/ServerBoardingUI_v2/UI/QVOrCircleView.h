#pragma once
// The ring around the "or" between two choices: an oval inset 2 points from the bounds, stroked
// 2 points wide in the hairline divider's colour; its children (the word) draw over it. Main
// thread.
#include <QRectF>
#include <QWidget>

class QVOrCircleView : public QWidget {
public:
    explicit QVOrCircleView(QWidget* parent = nullptr);

    // The oval's rectangle for bounds of that size: origin (2, 2), the size less 4.
    static QRectF ovalRect(const QSizeF& bounds) { return {2, 2, bounds.width() - 4, bounds.height() - 4}; }
    static constexpr double lineWidth = 2.0;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Makes the class known to interface files by its name.
void QVRegisterOrCircleView();
