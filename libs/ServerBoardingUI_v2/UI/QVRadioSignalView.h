#pragma once
// An animated radio-signal ring: one ring grows from the centre to a 62-point radius in 100
// steps of 0.04 s (1000 when slowed), thickening to 30 points while it fades. It steps only
// while started and its window is shown. Main thread.
#include <Platform/Kit/View.h>

#include <cstdint>
#include <memory>

namespace Platform {
class Timer;
}

class QVRadioSignalView final : public Platform::Kit::View {
public:
    static constexpr double stepInterval = 0.04;
    explicit QVRadioSignalView(const Platform::Rect& frame);
    ~QVRadioSignalView() override;

    void startAnimation();
    void stopAnimation();
    bool isStepping() const { return timer_ != nullptr; }
    // One step (the timer's work).
    void tick();
    // Steps taken by every ring of the process (diagnostics: a closed window must add none).
    static uint64_t stepCount();

    double radius() const { return radius_; }
    double lineWidth() const { return lineWidth_; }
    double alpha() const { return alpha_; }
    const Platform::Kit::Color& signalColor() const { return signalColor_; }
    void setSignalColor(const Platform::Kit::Color& color) { signalColor_ = color; }
    Platform::Point centerOffset() const { return centerOffset_; }
    void setCenterOffset(Platform::Point offset) { centerOffset_ = offset; }
    void setDebugSlowAnimation(bool slow) { debugSlowAnimation_ = slow; }

    void windowVisibilityDidChange(bool visible) override;

private:
    void updateTimer();

    double lineWidth_ = 0, radius_ = 0, alpha_ = 1;
    std::shared_ptr<Platform::Timer> timer_;
    long long animationStep_ = 0;
    bool debugSlowAnimation_ = false;
    Platform::Kit::Color signalColor_;
    Platform::Point centerOffset_;
    bool started_ = false;
    bool windowVisible_ = false;
};
