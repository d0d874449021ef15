#pragma once
// The rounded frame that marks a step of written directions. Main thread.
#include <QWidget>

class QVHighlightView final : public QWidget {
public:
    explicit QVHighlightView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
