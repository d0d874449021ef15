#pragma once
// The contract between a boarding flow, its panes and the coordinator that puts the panes on
// screen. A pane's class is named by paneClassName(): the flow's skip list holds class names.
// Main thread only.
#include <Platform/Base/Geometry.h>

#include <functional>
#include <memory>
#include <string>

class QVBoardingFlow;
class QVBoardingFlowContext;
class QVBoardingPane;

class QVBoardingPaneDelegate {
public:
    virtual ~QVBoardingPaneDelegate() = default;
    virtual void paneShouldGoForward(const std::shared_ptr<QVBoardingPane>& pane) = 0;
    virtual void paneShouldGoBack(const std::shared_ptr<QVBoardingPane>& pane) = 0;
    virtual void pushTemporaryPaneFromPane(const std::shared_ptr<QVBoardingPane>& pane,
                                           const std::shared_ptr<QVBoardingPane>& fromPane) = 0;
};

class QVBoardingPane {
public:
    virtual ~QVBoardingPane() = default;

    virtual void prepareWithContext(const std::shared_ptr<QVBoardingFlowContext>& context) = 0;
    virtual void boardingContextDidChange(const std::shared_ptr<QVBoardingFlowContext>& context) = 0;
    virtual void buildInAnimationInit() = 0;
    // The completion may be empty.
    virtual void buildInAnimation(std::function<void()> completion) = 0;
    virtual void buildOutAnimation(std::function<void()> completion) = 0;
    // Held weakly: null when the pane runs in no flow (or the flow went away).
    virtual std::shared_ptr<QVBoardingPaneDelegate> paneDelegate() const = 0;
    virtual void setPaneDelegate(std::weak_ptr<QVBoardingPaneDelegate> delegate) = 0;
    virtual bool shouldShow() = 0;
    virtual bool shouldAutoProgress() = 0;
    virtual bool shouldFadeTransition() = 0;
    virtual bool isDiscoveryPane() = 0;
    virtual bool blocksApplicationQuit() = 0;
    // Zero: no preference.
    virtual Platform::Size expectedSize() = 0;

    virtual std::string paneClassName() const = 0;
    // "<ClassName: 0x…>" for log lines.
    std::string description() const;
};

class QVBoardingFlowDelegate {
public:
    virtual ~QVBoardingFlowDelegate() = default;
    // The delegate calls the completion once the pane is on screen.
    virtual void willShowPaneForFlowCompletion(const std::shared_ptr<QVBoardingPane>& pane, QVBoardingFlow& flow,
                                               std::function<void()> completion) = 0;
    virtual void didShowPaneForFlow(const std::shared_ptr<QVBoardingPane>& pane, QVBoardingFlow& flow) = 0;
    virtual void flowDidEnd(QVBoardingFlow& flow) = 0;
};
