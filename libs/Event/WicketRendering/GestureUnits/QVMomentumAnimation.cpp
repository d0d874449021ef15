#include "QVMomentumAnimation.h"

#include <algorithm>
#include <cmath>

Platform::Point QVMomentumAnimation::offsetAt(double t) const {
    const double tau = decayTimeConstant_;
    const double decay = std::exp(-t / tau);
    return {-initialVelocity_.x * tau * decay, -initialVelocity_.y * tau * decay};
}

void QVMomentumAnimation::resetWithVelocity(Platform::Point velocity) {
    if (isAnimating()) stopAnimation();
    QVSimpleAnimation::setCurrentProgress(0);
    const double speed = std::max(std::fabs(velocity.x), std::fabs(velocity.y));
    const double d = decayTimeConstant_ * std::log(2.0 * speed / 60.0);
    // Also 0 for a velocity that is not finite (d NaN or infinite).
    setDuration(d > 0.05 && std::isfinite(d) ? d : 0.0);
    initialVelocity_ = velocity;
    previousOffset_ = offsetAt(0);
}

void QVMomentumAnimation::setCurrentProgress(float progress) {
    QVSimpleAnimation::setCurrentProgress(progress);
    const Platform::Point offset = offsetAt(static_cast<double>(progress) * duration());
    const Platform::Point rounded{std::round(offset.x - previousOffset_.x), std::round(offset.y - previousOffset_.y)};
    if (rounded.x == 0 && rounded.y == 0) return;
    if (!std::isfinite(rounded.x) || !std::isfinite(rounded.y)) return;
    if (const auto d = delegate()) d->animationDidScrollBy(*this, rounded);
    previousOffset_.x += rounded.x;
    previousOffset_.y += rounded.y;
}
