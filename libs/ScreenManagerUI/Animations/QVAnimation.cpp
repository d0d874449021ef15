#include "QVAnimation.h"

#include <Platform/Base/RunLoop.h>

QVAnimation::QVAnimation() : Animation(0.5, BlockingMode::Blocking) {}

void QVAnimation::setCurrentProgress(double progress) {
    Animation::setCurrentProgress(progress);
    if (progress != 1.0) return;
    auto self = std::static_pointer_cast<QVAnimation>(shared_from_this());
    Platform::RunLoop::main().post([self] { self->theEnd(); });
}

void QVAnimation::theEnd() {
    // Once: a later progress of 1.0 (there is none) would find no block.
    auto block = std::move(completionBlock_);
    completionBlock_ = nullptr;
    if (block) block();
}

Platform::Rect QVInterpolateRect(const Platform::Rect& a, const Platform::Rect& b, double p) {
    const double q = 1 - p;
    return {{a.origin.x * q + b.origin.x * p, a.origin.y * q + b.origin.y * p},
            {a.size.width * q + b.size.width * p, a.size.height * q + b.size.height * p}};
}
