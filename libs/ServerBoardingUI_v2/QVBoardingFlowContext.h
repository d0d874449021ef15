#pragma once
// The small state a boarding flow shares with its panes: what the user did before, whether the
// display device is plugged now, and positions of interface items one pane leaves for the next
// to animate from. Plain data; main thread only.
#include <Platform/Base/Geometry.h>

#include <map>
#include <memory>
#include <string>

class QVBoardingFlowContextUIItemState {
public:
    static std::shared_ptr<QVBoardingFlowContextUIItemState> stateWithKeyFrameAlpha(std::string key, Platform::Rect frame,
                                                                                   double alpha);
    const std::string& key() const { return key_; }
    double alpha() const { return alpha_; }
    Platform::Rect frame() const { return frame_; }

private:
    std::string key_;
    double alpha_ = 0;
    Platform::Rect frame_;
};

class QVBoardingFlowContext {
public:
    static std::shared_ptr<QVBoardingFlowContext> contextWithHasConnectedBeforeHasConnectedNexelBefore(
        bool hasConnectedBefore, bool hasConnectedNexelBefore);

    bool hasConnectedBefore() const { return hasConnectedBefore_; }
    void setHasConnectedBefore(bool value) { hasConnectedBefore_ = value; }
    bool hasConnectedNexelBefore() const { return hasConnectedNexelBefore_; }
    void setHasConnectedNexelBefore(bool value) { hasConnectedNexelBefore_ = value; }
    bool isNexelPlugged() const { return nexelPlugged_; }
    void setNexelPlugged(bool value) { nexelPlugged_ = value; }

    // Replaces an earlier state of the same key.
    void storeUIState(const std::shared_ptr<QVBoardingFlowContextUIItemState>& state);
    // Null when none was stored under the key.
    std::shared_ptr<QVBoardingFlowContextUIItemState> stateForKey(const std::string& key) const;
    const std::map<std::string, std::shared_ptr<QVBoardingFlowContextUIItemState>>& states() const { return states_; }

private:
    bool hasConnectedBefore_ = false;
    bool hasConnectedNexelBefore_ = false;
    bool nexelPlugged_ = false;
    std::map<std::string, std::shared_ptr<QVBoardingFlowContextUIItemState>> states_;
};
