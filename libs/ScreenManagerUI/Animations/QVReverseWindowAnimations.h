#pragma once
// The four blocking steps between the selection frame and the reverse window: the frame
// collapses into its toolbar while the reverse window appears there; the reverse window grows to
// its content; it shrinks back onto the toolbar; and it cross-fades into the frame. Each holds
// its windows weakly: one that went away changes nothing more, and the completion still runs
// once. Make with make_shared; main thread.
#include "QVAnimation.h"

#include <ScreenManagerUI/QVReverseWindowController.h>
#include <ScreenManagerUI/QVWicketController.h>
#include <ScreenManagerUI/QVWicketPlaceholder.h>

#include <memory>
#include <vector>

using QVWeakPlaceholders = std::vector<std::weak_ptr<QVWicketPlaceholder>>;

// What every step holds: the reverse window, and for the cross-fades the frame and placeholders.
class QVReverseWindowStep : public QVAnimation {
public:
    void setReverseWindowController(const std::shared_ptr<QVReverseWindowController>& c) { reverse_ = c; }
    void setWicket(const std::shared_ptr<QVWicketController>& wicket) { wicket_ = wicket; }
    void setPlaceholders(const std::vector<std::shared_ptr<QVWicketPlaceholder>>& placeholders) {
        placeholders_.assign(placeholders.begin(), placeholders.end());
    }

protected:
    std::weak_ptr<QVReverseWindowController> reverse_;
    std::weak_ptr<QVWicketController> wicket_;
    QVWeakPlaceholders placeholders_;
};

class QVWicketIntoReverseWindowAnimation final : public QVReverseWindowStep {
public:
    QVWicketIntoReverseWindowAnimation();
    Platform::Rect srcSelectionFrame() const { return src_; }
    Platform::Rect dstSelectionFrame() const { return dst_; }
    void startAnimation() override;
    void setCurrentProgress(double progress) override;

protected:
    void theEnd() override;

private:
    Platform::Rect src_, dst_;
};

class QVReverseWindowExpandAnimation final : public QVReverseWindowStep {
public:
    QVReverseWindowExpandAnimation();
    void setContentSize(Platform::Size size) { contentSize_ = size; }
    Platform::Rect dstFrame() const { return dst_; }
    void startAnimation() override;
    void setCurrentProgress(double progress) override;

private:
    Platform::Rect src_, dst_;
    Platform::Size contentSize_;
};

class QVReverseWindowMinimizeAnimation final : public QVReverseWindowStep {
public:
    QVReverseWindowMinimizeAnimation();
    void setDestinationFrame(const Platform::Rect& frame) { destination_ = frame; }
    void startAnimation() override;
    void setCurrentProgress(double progress) override;

private:
    Platform::Rect src_;
    Platform::Rect destination_;
};

class QVReverseWindowInWicketAnimation final : public QVReverseWindowStep {
public:
    QVReverseWindowInWicketAnimation();
    void startAnimation() override;
    void setCurrentProgress(double progress) override;

protected:
    void theEnd() override;

private:
    Platform::Rect src_, dst_;
};
