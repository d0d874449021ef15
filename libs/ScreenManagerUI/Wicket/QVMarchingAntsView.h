#pragma once
// One border strip of the selection frame: a 1-point dashed line with a 10-point grab margin on
// each side (21 points thick), whose dashes march clockwise around the frame at 25 steps a
// second. The dash layer runs the whole length of the superview plus 32 points at each end and
// moves one point a step; it is resized only when its size changes, so the phase survives moves.
// The march runs only while the animation is wanted and the window is shown; all marching views
// step on one shared timer, or, while their window stays still, on the overlay ticker's thread,
// which draws recorded steps. Main thread.
#include <Platform/Kit/View.h>

#include <memory>

namespace Platform {
class Timer;
}

class QVMarchingAntsView final : public Platform::Kit::View {
public:
    static constexpr double stepInterval = 0.04;
    // direction: 2 top, 4 right, 8 bottom, 16 left.
    QVMarchingAntsView(int direction, double length);
    ~QVMarchingAntsView() override;

    int direction() const { return direction_; }
    bool isHorizontal() const { return (direction_ & 10) != 0; }
    double lineWidth() const { return 1.0; }
    double lineMargin() const { return 10.0; }
    double hiddenMarginWidth() const { return 32.0; }

    void startAnimation();
    void stopAnimation();
    // Whether the step timer runs now.
    bool isMarching() const;
    long long animationOffset() const { return animationOffset_; }
    Platform::Kit::Layer& antsLayer() const { return *antsLayer_; }
    Platform::Kit::Layer& lineLayer() const { return *lineLayer_; }
    // One step of the march (the timer's work).
    void animationStep();
    // count steps at once: where the march would be after them.
    void skipSteps(unsigned long count);

    void setFrame(const Platform::Rect& frame) override;
    std::shared_ptr<Platform::Kit::Cursor> cursor() const override { return Platform::Kit::Cursor::openHandCursor(); }
    void viewWillDraw() override;
    void windowVisibilityDidChange(bool visible) override;

private:
    void componentsLayout();
    void updateTimer();

    const int direction_;
    std::shared_ptr<Platform::Kit::Layer> lineLayer_;
    std::shared_ptr<Platform::Kit::Layer> antsLayer_;
    class Ticker;
    std::shared_ptr<Ticker> ticker_;  // while marching
    long long animationOffset_ = 0;
    bool wanted_ = false;
    bool windowVisible_ = false;
    bool needsComponentsLayout_ = true;
};
