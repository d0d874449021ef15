#pragma once
// The selection frame fades away in 0.2 s (non-blocking): the toolbar and knobs vanish at once,
// the mask fades, and at the end the window closes and the frame is put back for the next show.
// (The mini window's variant is not used by this program.) Holds the frame controller weakly.
#include "QVAnimation.h"

#include <ScreenManagerUI/QVWicketController.h>

#include <functional>
#include <memory>

class QVWicketIntoMiniWindowAnimation final : public Platform::Kit::Animation {
public:
    QVWicketIntoMiniWindowAnimation();
    void setWicket(const std::shared_ptr<QVWicketController>& wicket) { wicket_ = wicket; }
    void setCompletionBlock(std::function<void()> block) { completionBlock_ = std::move(block); }
    Platform::Rect startFrame() const { return startFrame_; }
    Platform::Rect endFrame() const { return endFrame_; }
    Platform::Rect currentFrame() const { return currentFrame_; }

    void startAnimation() override;
    void setCurrentProgress(double progress) override;

private:
    Platform::Rect currentFrame_, startFrame_, endFrame_;
    std::function<void()> completionBlock_;
    std::weak_ptr<QVWicketController> wicket_;
};
