#pragma once
// The base of the selection windows' animations: blocking, 0.5 s unless set otherwise; when the
// progress reaches 1.0, theEnd() runs on a later main-loop turn (after a blocking start has
// returned), so a completion set after startAnimation() is still called, once. Make with
// make_shared; main thread only.
#include <Platform/Base/Geometry.h>
#include <Platform/Kit/Animation.h>

#include <functional>

class QVAnimation : public Platform::Kit::Animation {
public:
    QVAnimation();
    void setCompletionBlock(std::function<void()> block) { completionBlock_ = std::move(block); }
    void setCurrentProgress(double progress) override;

protected:
    // Subclasses clean up first, then call the base, which runs the completion.
    virtual void theEnd();

private:
    std::function<void()> completionBlock_;
};

// Component-wise a × (1 − p) + b × p.
Platform::Rect QVInterpolateRect(const Platform::Rect& a, const Platform::Rect& b, double p);
