#pragma once
// The momentum scroller: after a pan's fingers lift it keeps scrolling with a decaying velocity,
// handing momentum scroll-wheel events (begin, continue with whole-point deltas, end) to a
// callback. One per process (mainHelper), kept for its life; main thread only.
#include "QVMomentumAnimation.h"
#include "QVTrackpadGestures.h"

#include <memory>

class QVTrackpadHelper final : public QVMomentumAnimationDelegate {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    static QVTrackpadHelper& mainHelper();
    // A scroller of its own (tests, benchmarks).
    static std::shared_ptr<QVTrackpadHelper> make();
    explicit QVTrackpadHelper(Passkey) {}

    // Frame rate 0 runs at 60; a new start stops a running momentum first (its end goes to the
    // callback held until then). The animation starts only when the velocity is fast enough.
    void startWithVelocityFrameRateCallback(Platform::Point velocity, double frameRate,
                                            QVTrackpadMomentumCallback callback);
    // Stops the animation (a momentum end goes to the callback while one is held), then drops
    // the callback.
    void stop();
    // A momentum scroll-wheel event for the callback, when one is held.
    void sendMomentumForPhase(Platform::Point delta, uint32_t phase);

    bool animationShouldStart(QVSimpleAnimation& animation) override;
    void animationDidStop(QVSimpleAnimation& animation) override;
    void animationDidEnd(QVSimpleAnimation& animation) override;
    void animationDidScrollBy(QVMomentumAnimation& animation, Platform::Point delta) override;

    QVMomentumAnimation& momentumTimer() { return momentumTimer_; }
    bool hasCallback() const { return static_cast<bool>(callback_); }

private:
    QVMomentumAnimation momentumTimer_;
    QVTrackpadMomentumCallback callback_;
};
