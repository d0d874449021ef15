#include "QVTrackpadHelper.h"

#include <cmath>

QVTrackpadHelper& QVTrackpadHelper::mainHelper() {
    // Never destroyed: a frame timer may still name it while the process exits.
    static const auto* const helper = new std::shared_ptr<QVTrackpadHelper>(make());
    return **helper;
}

std::shared_ptr<QVTrackpadHelper> QVTrackpadHelper::make() {
    auto helper = std::make_shared<QVTrackpadHelper>(Passkey{});
    helper->momentumTimer_.setDelegate(helper);
    return helper;
}

void QVTrackpadHelper::startWithVelocityFrameRateCallback(Platform::Point velocity, double frameRate,
                                                          QVTrackpadMomentumCallback callback) {
    // A rate that is not finite and positive runs at 60, as 0 does.
    const bool usable = std::isfinite(frameRate) && frameRate > 0 && frameRate < 1e6;
    momentumTimer_.setFrameRate(usable ? static_cast<float>(frameRate) : 60.0f);
    momentumTimer_.resetWithVelocity(velocity);
    callback_ = std::move(callback);
    if (momentumTimer_.duration() != 0) momentumTimer_.startAnimation();
}

void QVTrackpadHelper::stop() {
    momentumTimer_.stopAnimation();
    callback_ = nullptr;
}

void QVTrackpadHelper::sendMomentumForPhase(Platform::Point delta, uint32_t phase) {
    if (!callback_) return;
    // A copy: the callback may start or stop momentum itself.
    const auto callback = callback_;
    callback(QVCreateScrollWheelEvent(QVGesturePhaseNone, phase, delta.x, delta.y));
}

bool QVTrackpadHelper::animationShouldStart(QVSimpleAnimation& /*animation*/) {
    sendMomentumForPhase({0, 0}, QVMomentumPhaseBegin);
    return true;
}

void QVTrackpadHelper::animationDidStop(QVSimpleAnimation& /*animation*/) {
    sendMomentumForPhase({0, 0}, QVMomentumPhaseEnd);
}

void QVTrackpadHelper::animationDidEnd(QVSimpleAnimation& /*animation*/) {
    sendMomentumForPhase({0, 0}, QVMomentumPhaseEnd);
}

void QVTrackpadHelper::animationDidScrollBy(QVMomentumAnimation& /*animation*/, Platform::Point delta) {
    sendMomentumForPhase(delta, QVMomentumPhaseContinue);
}
