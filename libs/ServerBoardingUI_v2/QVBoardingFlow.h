#pragma once
// Walks a fixed list of onboarding panes: skips those that do not want to show and those whose
// class is on the skip list, remembers the panes shown so the user can go back, lets the
// current pane put a temporary pane in front of itself, and chains the panes' build-out and
// build-in animations around each change. It knows nothing of windows: its delegate puts each
// pane on screen. Made with make(); the coordinator owns it. Main thread only.
#include "QVBoardingPane.h"

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <vector>

class QVBoardingFlow final : public QVBoardingPaneDelegate, public std::enable_shared_from_this<QVBoardingFlow> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    static constexpr std::size_t NotFound = std::numeric_limits<std::size_t>::max();

    static std::shared_ptr<QVBoardingFlow> flowWithPanesHasConnectedHasSeenNexel(
        std::vector<std::shared_ptr<QVBoardingPane>> panes, bool hasConnected, bool hasSeenNexel);
    QVBoardingFlow(Passkey, std::vector<std::shared_ptr<QVBoardingPane>> panes, bool hasConnected, bool hasSeenNexel);

    // Goes to the first pane when none is current; otherwise nothing.
    void start();
    // Back to before the first pane with a fresh context of the same history; the current pane,
    // the temporary pane and the skip list stay.
    void reset();
    // Tells the temporary pane, or else the current one.
    void updateNexelPlugged(bool plugged);
    void skipPaneClass(const std::string& className);
    void pushTemporaryPane(const std::shared_ptr<QVBoardingPane>& pane);

    void paneShouldGoForward(const std::shared_ptr<QVBoardingPane>& pane) override;
    void paneShouldGoBack(const std::shared_ptr<QVBoardingPane>& pane) override;
    void pushTemporaryPaneFromPane(const std::shared_ptr<QVBoardingPane>& pane,
                                   const std::shared_ptr<QVBoardingPane>& fromPane) override;

    const std::shared_ptr<QVBoardingPane>& currentPane() const { return currentPane_; }
    std::shared_ptr<QVBoardingFlowDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<QVBoardingFlowDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::vector<std::shared_ptr<QVBoardingPane>>& panes() const { return panes_; }
    std::size_t currentPaneIndex() const { return currentPaneIndex_; }
    const std::shared_ptr<QVBoardingFlowContext>& context() const { return context_; }
    const std::vector<std::shared_ptr<QVBoardingPane>>& paneStack() const { return paneStack_; }
    const std::shared_ptr<QVBoardingPane>& temporaryPane() const { return temporaryPane_; }
    const std::vector<std::string>& skipPanes() const { return skipPanes_; }

private:
    std::shared_ptr<QVBoardingPane> nextPane();
    void goForward();
    void goBackward();
    void transitionToPaneIsTemporary(const std::shared_ptr<QVBoardingPane>& pane, bool temporary);
    bool isSkipped(const QVBoardingPane& pane) const;

    std::shared_ptr<QVBoardingPane> currentPane_;
    std::weak_ptr<QVBoardingFlowDelegate> delegate_;
    std::vector<std::shared_ptr<QVBoardingPane>> panes_;
    std::size_t currentPaneIndex_ = NotFound;
    std::shared_ptr<QVBoardingFlowContext> context_;
    std::vector<std::shared_ptr<QVBoardingPane>> paneStack_;
    std::shared_ptr<QVBoardingPane> temporaryPane_;
    std::vector<std::string> skipPanes_;
};
