#pragma once
// The radio-signal ring in a Qt pane: hosts a QVRadioSignalView, paints its layer and tells it
// when it is shown, so it steps only while visible. Main thread.
#include "QVRadioSignalView.h"

#include <QWidget>

#include <memory>

class QVRadioSignalWidget final : public QWidget {
public:
    explicit QVRadioSignalWidget(QWidget* parent = nullptr);
    QVRadioSignalView& signalView() { return *view_; }
    void startAnimation() { view_->startAnimation(); }
    void stopAnimation() { view_->stopAnimation(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::shared_ptr<QVRadioSignalView> view_;
};
