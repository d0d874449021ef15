#pragma once
// Distance travelled by a velocity decaying as v·e^(−t/τ): each frame reports the whole units
// moved since the last report (halves away from zero), carrying the fraction, to a momentum
// delegate. reset() sets the duration to the time the faster axis needs to fall to 30 units/s
// (0 below about 35 units/s: no momentum). Main thread only.
#include "QVSimpleAnimation.h"

#include <Platform/Base/Geometry.h>

class QVMomentumAnimation;

class QVMomentumAnimationDelegate : public QVSimpleAnimationDelegate {
public:
    // Whole units moved since the last report. Default: nothing.
    virtual void animationDidScrollBy(QVMomentumAnimation& /*animation*/, Platform::Point /*delta*/) {}
};

class QVMomentumAnimation : public QVSimpleAnimation {
public:
    // τ: 0.325 as a float.
    static constexpr double kDecayTimeConstant = static_cast<double>(0.325f);

    QVMomentumAnimation() = default;

    // Stops a running animation (the delegate hears it), then sets progress 0, the duration and
    // the curve's start for velocity v (units per second).
    void resetWithVelocity(Platform::Point velocity);
    // The delegate, typed as a momentum delegate (the base class holds the same object).
    void setDelegate(const std::weak_ptr<QVMomentumAnimationDelegate>& delegate) {
        momentumDelegate_ = delegate;
        QVSimpleAnimation::setDelegate(delegate);
    }
    std::shared_ptr<QVMomentumAnimationDelegate> delegate() const { return momentumDelegate_.lock(); }
    double decayTimeConstant() const { return decayTimeConstant_; }
    void setDecayTimeConstant(double tau) { decayTimeConstant_ = tau; }
    // Reports the whole units reached at this progress, when any, to the delegate (if it is a
    // momentum delegate).
    void setCurrentProgress(float progress) override;

    Platform::Point initialVelocity() const { return initialVelocity_; }

private:
    Platform::Point offsetAt(double t) const;

    std::weak_ptr<QVMomentumAnimationDelegate> momentumDelegate_;
    Platform::Point initialVelocity_;
    Platform::Point previousOffset_;
    double decayTimeConstant_ = kDecayTimeConstant;
};
