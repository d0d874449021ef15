#pragma once
// The selection frame glides to another rectangle of its screen in 0.2 s (non-blocking). Only
// the drawn frame moves; the completion, called at once at progress 1.0, decides the model.
// Holds the frame controller weakly: one that goes away changes nothing more.
#include "QVAnimation.h"

#include <ScreenManagerUI/QVWicketController.h>

#include <functional>
#include <memory>

class QVWicketSelectionAnimation final : public Platform::Kit::Animation {
public:
    QVWicketSelectionAnimation();
    void setWicket(const std::shared_ptr<QVWicketController>& wicket) { wicket_ = wicket; }
    void setDestinationFrame(const Platform::Rect& frame) { destinationFrame_ = frame; }
    void setCompletionBlock(std::function<void()> block) { completionBlock_ = std::move(block); }
    Platform::Rect startFrame() const { return startFrame_; }
    Platform::Rect currentFrame() const { return currentFrame_; }

    void startAnimation() override;
    void setCurrentProgress(double progress) override;

private:
    Platform::Rect startFrame_;
    Platform::Rect currentFrame_;
    std::weak_ptr<QVWicketController> wicket_;
    std::function<void()> completionBlock_;
    Platform::Rect destinationFrame_;
};
