#pragma once
// Grouped view animations on the shared Clock: after a delay, one group runs the animations
// function, which names the values to move and where to (each from its value at that moment);
// the Kit's frame animation then steps them together for the group's duration and the completion
// runs after the last frame. Widgets that go away during a group are left alone. Alpha of a
// widget is a graphics opacity effect, read back exactly as set. Main thread only.
#include <Platform/Base/Geometry.h>

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QVAnimationGroup {
public:
    explicit QVAnimationGroup(double duration) : duration_(duration) {}
    double duration() const { return duration_; }
    void setDuration(double seconds) { duration_ = seconds; }

    // A value moved linearly from get() now to `to`.
    void animateValue(std::function<double()> get, std::function<void(double)> set, double to);
    void animateAlpha(QWidget* widget, double to);
    // Geometry in the parent's pixels (y down).
    void animateFrame(QWidget* widget, const QRect& to);
    // Any interpolation: called with the progress 0…1.
    void animate(std::function<void(double progress)> step);

    // Applies every value at the given progress.
    void apply(double progress) const;
    bool isEmpty() const { return steps_.empty(); }

private:
    double duration_;
    std::vector<std::function<void(double)>> steps_;
};

// Runs animations after `delay` seconds, then completion (may be empty) when the group ends.
// A duration of zero or less applies the end values at once and completes on a later turn.
void animateWithDurationDelayAnimationsCompletion(double duration, double delay,
                                                  std::function<void(QVAnimationGroup&)> animations,
                                                  std::function<void()> completion = {});

double QVWidgetAlpha(const QWidget* widget);
void QVSetWidgetAlpha(QWidget* widget, double alpha);

// Onboarding times: x seconds, or x × 0.1 while the user-defaults key "QVFastAnimations" exists.
double QVBoardingTime(double seconds);

// A copy of the image with every visible pixel in the colour, its alpha kept (source-atop); the
// copy is untinted without a colour.
#include <Platform/Kit/Layer.h>
#include <QColor>
#include <QImage>
#include <optional>
QImage QVImageTintedWithColor(const QImage& image, const std::optional<Platform::Kit::Color>& color);
QColor QVQColor(const Platform::Kit::Color& color);
// "#rrggbb" (alpha left out) for style sheets.
QString QVQColorName(const Platform::Kit::Color& color);

// One group that takes every widget given (null ones skipped) to the alpha.
void QVAnimateWidgetsAlpha(double duration, double delay, std::vector<QWidget*> widgets, double alpha,
                           std::function<void()> completion = {});
