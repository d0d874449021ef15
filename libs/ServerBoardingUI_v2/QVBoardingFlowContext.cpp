#include "QVBoardingFlowContext.h"

std::shared_ptr<QVBoardingFlowContextUIItemState> QVBoardingFlowContextUIItemState::stateWithKeyFrameAlpha(
    std::string key, Platform::Rect frame, double alpha) {
    auto state = std::make_shared<QVBoardingFlowContextUIItemState>();
    state->key_ = std::move(key);
    state->frame_ = frame;
    state->alpha_ = alpha;
    return state;
}

std::shared_ptr<QVBoardingFlowContext> QVBoardingFlowContext::contextWithHasConnectedBeforeHasConnectedNexelBefore(
    bool hasConnectedBefore, bool hasConnectedNexelBefore) {
    auto context = std::make_shared<QVBoardingFlowContext>();
    context->hasConnectedBefore_ = hasConnectedBefore;
    context->hasConnectedNexelBefore_ = hasConnectedNexelBefore;
    return context;
}

void QVBoardingFlowContext::storeUIState(const std::shared_ptr<QVBoardingFlowContextUIItemState>& state) {
    if (state) states_[state->key()] = state;
}

std::shared_ptr<QVBoardingFlowContextUIItemState> QVBoardingFlowContext::stateForKey(const std::string& key) const {
    const auto found = states_.find(key);
    return found == states_.end() ? nullptr : found->second;
}
