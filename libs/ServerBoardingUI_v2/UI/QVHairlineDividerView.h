#pragma once
// A thin separating line: fills its bounds with its class's colour (a subclass may give another).
// Main thread.
#include <Platform/Kit/Layer.h>

#include <QWidget>

class QVHairlineDividerView : public QWidget {
public:
    explicit QVHairlineDividerView(QWidget* parent = nullptr);

    // Calibrated white 0.9, opaque.
    static Platform::Kit::Color defaultColor() { return Platform::Kit::Color::white(0.9, 1.0); }
    // The colour drawn: the class's default.
    virtual Platform::Kit::Color color() const { return defaultColor(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Makes the class known to interface files by its name.
void QVRegisterHairlineDividerView();
