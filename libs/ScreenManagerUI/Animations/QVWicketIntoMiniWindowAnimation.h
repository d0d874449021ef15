#pragma once
// The selection frame fades away (non-blocking): the toolbar and knobs vanish at once, the mask
// fades, and at the end the window closes and the frame is put back for the next show. Alone it
// takes 0.2 s and the frame stays in place; with a mini window it takes 0.4 s, the drawn frame
// shrinks onto the mini window's selection control while the mini window fades in from
// transparent. Holds the frame controller and the mini window controller weakly. Main thread.
#include "QVAnimation.h"

#include <ScreenManagerUI/QVMiniWindowController.h>
#include <ScreenManagerUI/QVWicketController.h>

#include <functional>
#include <memory>

class QVWicketIntoMiniWindowAnimation final : public Platform::Kit::Animation {
public:
    static constexpr double plainDuration = 0.2;
    static constexpr double miniWindowDuration = 0.4;

    QVWicketIntoMiniWindowAnimation();
    void setWicket(const std::shared_ptr<QVWicketController>& wicket) { wicket_ = wicket; }
    void setMiniWindowController(const std::shared_ptr<QVMiniWindowController>& controller) {
        miniWindowController_ = controller;
    }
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
    std::weak_ptr<QVMiniWindowController> miniWindowController_;
};
