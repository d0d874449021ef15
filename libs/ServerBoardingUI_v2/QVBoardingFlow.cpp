#include "QVBoardingFlow.h"

#include "QVBoardingFlowContext.h"

#include <CorvexFoundation/QVLog.h>

#include <algorithm>
#include <cstdio>

std::string QVBoardingPane::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<" + paneClassName() + ": " + address + ">";
}

std::shared_ptr<QVBoardingFlow> QVBoardingFlow::flowWithPanesHasConnectedHasSeenNexel(
    std::vector<std::shared_ptr<QVBoardingPane>> panes, bool hasConnected, bool hasSeenNexel) {
    return std::make_shared<QVBoardingFlow>(Passkey(), std::move(panes), hasConnected, hasSeenNexel);
}

QVBoardingFlow::QVBoardingFlow(Passkey, std::vector<std::shared_ptr<QVBoardingPane>> panes, bool hasConnected,
                               bool hasSeenNexel)
    : panes_(std::move(panes)),
      context_(QVBoardingFlowContext::contextWithHasConnectedBeforeHasConnectedNexelBefore(hasConnected, hasSeenNexel)) {
    // A list with null entries would be dereferenced below.
    std::erase(panes_, nullptr);
    paneStack_.reserve(panes_.size());
}

void QVBoardingFlow::start() {
    if (!currentPane_) paneShouldGoForward(nullptr);
}

void QVBoardingFlow::reset() {
    currentPaneIndex_ = NotFound;
    context_ = QVBoardingFlowContext::contextWithHasConnectedBeforeHasConnectedNexelBefore(
        context_->hasConnectedBefore(), context_->hasConnectedNexelBefore());
    paneStack_.clear();
}

void QVBoardingFlow::updateNexelPlugged(bool plugged) {
    context_->setNexelPlugged(plugged);
    if (temporaryPane_) temporaryPane_->boardingContextDidChange(context_);
    else if (currentPane_) currentPane_->boardingContextDidChange(context_);
}

void QVBoardingFlow::skipPaneClass(const std::string& className) {
    skipPanes_.push_back(className);
}

void QVBoardingFlow::pushTemporaryPane(const std::shared_ptr<QVBoardingPane>& pane) {
    pushTemporaryPaneFromPane(pane, currentPane_);
}

bool QVBoardingFlow::isSkipped(const QVBoardingPane& pane) const {
    return std::find(skipPanes_.begin(), skipPanes_.end(), pane.paneClassName()) != skipPanes_.end();
}

std::shared_ptr<QVBoardingPane> QVBoardingFlow::nextPane() {
    for (;;) {
        currentPaneIndex_ = currentPaneIndex_ == NotFound ? 0 : currentPaneIndex_ + 1;
        if (currentPaneIndex_ >= panes_.size()) {
            currentPaneIndex_ = panes_.size();
            return nullptr;
        }
        const auto pane = panes_[currentPaneIndex_];
        pane->setPaneDelegate(weak_from_this());
        pane->prepareWithContext(context_);
        if (pane->shouldShow() && !isSkipped(*pane)) return pane;
    }
}

void QVBoardingFlow::goForward() {
    if (const auto next = nextPane()) {
        if (currentPane_ && !isSkipped(*currentPane_)) paneStack_.push_back(currentPane_);
        transitionToPaneIsTemporary(next, false);
    } else if (const auto delegate = delegate_.lock()) {
        delegate->flowDidEnd(*this);
    }
}

void QVBoardingFlow::goBackward() {
    if (paneStack_.empty()) return;
    const auto pane = paneStack_.back();
    paneStack_.pop_back();
    currentPaneIndex_ = static_cast<std::size_t>(std::find(panes_.begin(), panes_.end(), pane) - panes_.begin());
    transitionToPaneIsTemporary(pane, false);
}

void QVBoardingFlow::paneShouldGoForward(const std::shared_ptr<QVBoardingPane>& pane) {
    // A temporary pane's forward button dismisses it.
    if (temporaryPane_) paneShouldGoBack(pane);
    else goForward();
}

void QVBoardingFlow::paneShouldGoBack(const std::shared_ptr<QVBoardingPane>&) {
    if (!temporaryPane_) {
        goBackward();
    } else if (currentPane_ && isSkipped(*currentPane_)) {
        goForward();
    } else if (currentPane_) {
        transitionToPaneIsTemporary(currentPane_, false);
    }
}

void QVBoardingFlow::pushTemporaryPaneFromPane(const std::shared_ptr<QVBoardingPane>& pane,
                                               const std::shared_ptr<QVBoardingPane>& fromPane) {
    if (!pane || fromPane != currentPane_ || !currentPane_) {
        QVLogAssertText(false, "fromPane == self.currentPane", "Non-current pane trying to push a new pane on");
        return;
    }
    pane->setPaneDelegate(weak_from_this());
    transitionToPaneIsTemporary(pane, true);
}

void QVBoardingFlow::transitionToPaneIsTemporary(const std::shared_ptr<QVBoardingPane>& pane, bool temporary) {
    const std::weak_ptr<QVBoardingFlow> weakSelf = weak_from_this();
    auto step = [weakSelf, pane, temporary] {
        const auto self = weakSelf.lock();
        if (!self) return;
        if (temporary) self->temporaryPane_ = pane;
        else self->currentPane_ = pane;
        const auto delegate = self->delegate_.lock();
        if (!delegate) return;
        delegate->willShowPaneForFlowCompletion(pane, *self, [weakSelf, pane] {
            pane->buildInAnimationInit();
            pane->buildInAnimation([weakSelf, pane] {
                const auto self = weakSelf.lock();
                if (!self) return;
                if (const auto delegate = self->delegate_.lock()) delegate->didShowPaneForFlow(pane, *self);
                if (pane->shouldAutoProgress()) {
                    QVLogInfo("Auto transitioning away from %@", pane->description());
                    self->paneShouldGoForward(pane);
                }
            });
        });
    };
    if (temporaryPane_) {
        const auto leaving = std::move(temporaryPane_);
        temporaryPane_.reset();
        QVLogInfo("Leaving %@ to go to %@", leaving->description(), pane->description());
        leaving->buildOutAnimation(std::move(step));
    } else if (currentPane_) {
        QVLogInfo("Leaving %@ to go to %@", currentPane_->description(), pane->description());
        currentPane_->buildOutAnimation(std::move(step));
    } else {
        QVLogInfo("Boarding start at %@", pane->description());
        step();
    }
}
