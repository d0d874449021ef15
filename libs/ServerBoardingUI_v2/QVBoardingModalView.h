#pragma once
// The background of a modal pane, which moves its window when dragged (global mouse positions,
// y down; the window's frame in global points, y up). Made in code it is white at alpha 0.75;
// from an interface file it dresses for the edition: the classic edition's red, the top
// edition's graphite picture (a subview below all others), white otherwise. Main thread.
#include "QVWindowDragView.h"

#include <Platform/Kit/Layer.h>

#include <optional>

class QVBoardingModalView : public QVWindowDragView {
public:
    explicit QVBoardingModalView(QWidget* parent = nullptr);
    // As an interface file makes it.
    static QVBoardingModalView* fromInterfaceFile(QWidget* parent);

    // The colour drawn under the subviews; none for the top edition's picture.
    const std::optional<Platform::Kit::Color>& backgroundColor() const { return backgroundColor_; }
    // The top edition's picture, or null.
    QWidget* backgroundImageView() const { return backgroundImageView_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Each move's offset goes to the console as "diff: {x, y}".
    void windowDidMoveBy(Platform::Point offset) override;

private:
    std::optional<Platform::Kit::Color> backgroundColor_;
    QWidget* backgroundImageView_ = nullptr;
};

// Makes the class known to interface files by its name.
void QVRegisterBoardingModalView();
