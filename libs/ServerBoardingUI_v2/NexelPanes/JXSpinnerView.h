#pragma once
// An indeterminate spinner (twelve fading spokes) or, with a range, a determinate bar. "Brightened"
// draws the spokes and bar in white instead of grey, for dark panes. Its frames run on the Kit's
// frame clock while animating. Main thread only.
#include <QWidget>

#include <memory>

namespace Platform {
class Timer;
}

class JXSpinnerView : public QWidget {
public:
    explicit JXSpinnerView(QWidget* parent = nullptr);
    ~JXSpinnerView() override;

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return animating_; }
    void setBrightened(bool brightened);
    bool isBrightened() const { return brightened_; }
    // A range makes the view a determinate bar (minimum == maximum: indeterminate again).
    void setRange(double minimum, double maximum);
    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    void setValue(double value);
    double value() const { return value_; }
    bool isIndeterminate() const { return maximum_ <= minimum_; }
    // The spoke that is brightest now (0…11); steps with the clock while animating.
    int phase() const { return phase_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void tick();

    bool animating_ = false;
    bool brightened_ = false;
    double minimum_ = 0, maximum_ = 0, value_ = 0;
    int phase_ = 0;
    std::shared_ptr<Platform::Timer> timer_;
};
