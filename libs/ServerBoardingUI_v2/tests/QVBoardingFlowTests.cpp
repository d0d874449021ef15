// The boarding flow with recording panes: skipping, going back, temporary panes, auto-progress
// and the plug notice.
#include <ServerBoardingUI_v2/QVBoardingFlow.h>
#include <ServerBoardingUI_v2/QVBoardingFlowContext.h>

#include <CorvexFoundation/QVCrashReporterLog.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Events = std::vector<std::string>;

struct RecordingPane final : QVBoardingPane {
    RecordingPane(std::string name, Events& events, bool shows = true) : name(std::move(name)), events(events), shows(shows) {}
    std::string name;
    Events& events;
    bool shows;
    bool autoProgress = false;
    bool holdBuildOut = false;
    std::function<void()> heldBuildOut;
    std::shared_ptr<QVBoardingFlowContext> context;
    std::weak_ptr<QVBoardingPaneDelegate> delegate;
    int contextChanges = 0;

    void prepareWithContext(const std::shared_ptr<QVBoardingFlowContext>& c) override { context = c; }
    void boardingContextDidChange(const std::shared_ptr<QVBoardingFlowContext>&) override { ++contextChanges; }
    void buildInAnimationInit() override { events.push_back("init " + name); }
    void buildInAnimation(std::function<void()> completion) override {
        events.push_back("in " + name);
        if (completion) completion();
    }
    void buildOutAnimation(std::function<void()> completion) override {
        events.push_back("out " + name);
        if (holdBuildOut) heldBuildOut = std::move(completion);
        else completion();
    }
    std::shared_ptr<QVBoardingPaneDelegate> paneDelegate() const override { return delegate.lock(); }
    void setPaneDelegate(std::weak_ptr<QVBoardingPaneDelegate> d) override { delegate = std::move(d); }
    bool shouldShow() override { return shows; }
    bool shouldAutoProgress() override { return autoProgress; }
    bool shouldFadeTransition() override { return true; }
    bool isDiscoveryPane() override { return false; }
    bool blocksApplicationQuit() override { return false; }
    Platform::Size expectedSize() override { return {}; }
    std::string paneClassName() const override { return "Pane" + name; }
};

struct RecordingDelegate final : QVBoardingFlowDelegate {
    explicit RecordingDelegate(Events& events) : events(events) {}
    Events& events;
    int ends = 0;
    void willShowPaneForFlowCompletion(const std::shared_ptr<QVBoardingPane>& pane, QVBoardingFlow&,
                                       std::function<void()> completion) override {
        events.push_back("will " + static_cast<RecordingPane&>(*pane).name);
        completion();
    }
    void didShowPaneForFlow(const std::shared_ptr<QVBoardingPane>& pane, QVBoardingFlow&) override {
        events.push_back("did " + static_cast<RecordingPane&>(*pane).name);
    }
    void flowDidEnd(QVBoardingFlow&) override {
        events.push_back("end");
        ++ends;
    }
};

struct FlowTest : ::testing::Test {
    Events events;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>(events);
    std::vector<std::shared_ptr<RecordingPane>> panes;

    std::shared_ptr<QVBoardingFlow> makeFlow(const std::vector<std::pair<std::string, bool>>& list) {
        std::vector<std::shared_ptr<QVBoardingPane>> all;
        for (const auto& [name, shows] : list) {
            panes.push_back(std::make_shared<RecordingPane>(name, events, shows));
            all.push_back(panes.back());
        }
        auto flow = QVBoardingFlow::flowWithPanesHasConnectedHasSeenNexel(all, true, false);
        flow->setDelegate(delegate);
        return flow;
    }
    std::string current(const QVBoardingFlow& flow) {
        return flow.currentPane() ? static_cast<RecordingPane&>(*flow.currentPane()).name : "";
    }
};

}  // namespace

TEST_F(FlowTest, EmptyAndAllSkippingListsEndAtOnceWithoutATransition) {
    for (const auto& list : {std::vector<std::pair<std::string, bool>>{},
                             std::vector<std::pair<std::string, bool>>{{"A", false}, {"B", false}}}) {
        events.clear();
        auto flow = makeFlow(list);
        flow->start();
        EXPECT_EQ(events, Events{"end"});
        EXPECT_EQ(flow->currentPane(), nullptr);
        flow->start();  // an ended flow without a pane starts over at the end: ends again, shows nothing
        EXPECT_EQ(events.size(), 2u);
    }
}

TEST_F(FlowTest, HiddenPaneIsSkippedForwardAndBackward) {
    auto flow = makeFlow({{"A", true}, {"B", true}, {"C", false}, {"D", true}});
    flow->start();
    EXPECT_EQ(events, (Events{"will A", "init A", "in A", "did A"}));
    EXPECT_TRUE(flow->context()->hasConnectedBefore());
    EXPECT_FALSE(flow->context()->hasConnectedNexelBefore());
    flow->paneShouldGoForward(flow->currentPane());
    flow->paneShouldGoForward(flow->currentPane());
    EXPECT_EQ(current(*flow), "D");
    EXPECT_EQ(flow->currentPaneIndex(), 3u);
    EXPECT_EQ(flow->paneStack().size(), 2u);
    events.clear();
    flow->paneShouldGoBack(flow->currentPane());
    EXPECT_EQ(events, (Events{"out D", "will B", "init B", "in B", "did B"}));
    EXPECT_EQ(flow->currentPaneIndex(), 1u);
    flow->paneShouldGoBack(flow->currentPane());
    EXPECT_EQ(current(*flow), "A");
    flow->paneShouldGoBack(flow->currentPane());  // empty stack: nothing
    EXPECT_EQ(current(*flow), "A");
    flow->paneShouldGoForward(flow->currentPane());
    EXPECT_EQ(current(*flow), "B");
    flow->start();  // a running flow does not start again
    EXPECT_EQ(current(*flow), "B");
    flow->paneShouldGoForward(nullptr);
    flow->paneShouldGoForward(nullptr);
    EXPECT_EQ(delegate->ends, 1);
    EXPECT_EQ(current(*flow), "D");  // an ended flow keeps its last pane
    EXPECT_EQ(panes[0]->delegate.lock(), flow);
    EXPECT_EQ(panes[0]->context, flow->context());
}

TEST_F(FlowTest, TemporaryPaneForwardDependsOnWhetherTheCurrentPaneIsSkipped) {
    struct Case {
        bool skipCurrent;
        std::string paneAfter;
        std::size_t indexAfter;
        std::size_t stackAfter;
    };
    for (const Case& c : {Case{true, "C", 2, 1}, Case{false, "B", 1, 1}}) {
        SCOPED_TRACE(c.skipCurrent);
        events.clear();
        panes.clear();
        auto flow = makeFlow({{"A", true}, {"B", true}, {"C", true}});
        flow->start();
        flow->paneShouldGoForward(flow->currentPane());
        auto error = std::make_shared<RecordingPane>("E", events);
        flow->pushTemporaryPane(error);
        EXPECT_EQ(flow->temporaryPane(), error);
        EXPECT_EQ(error->delegate.lock(), flow);
        EXPECT_EQ(current(*flow), "B");
        if (c.skipCurrent) flow->skipPaneClass("PaneB");
        events.clear();
        flow->paneShouldGoForward(error);
        EXPECT_EQ(events.front(), "out E");
        EXPECT_EQ(events[1], "will " + c.paneAfter);
        EXPECT_EQ(current(*flow), c.paneAfter);
        EXPECT_EQ(flow->temporaryPane(), nullptr);
        EXPECT_EQ(flow->currentPaneIndex(), c.indexAfter);
        EXPECT_EQ(flow->paneStack().size(), c.stackAfter);
    }
}

TEST_F(FlowTest, TemporaryPaneIsClearedBeforeItsBuildOutEndsAndNonCurrentPushIsRefused) {
    auto flow = makeFlow({{"A", true}, {"B", true}});
    flow->start();
    auto error = std::make_shared<RecordingPane>("E", events);
    error->holdBuildOut = true;
    flow->pushTemporaryPaneFromPane(error, panes[1]);  // B is not current
    EXPECT_EQ(flow->temporaryPane(), nullptr);
    bool logged = false;
    for (const auto& line : QVCrashReporterLogLines())
        logged |= line.find("Non-current pane trying to push a new pane on") != std::string::npos;
    EXPECT_TRUE(logged);
    flow->pushTemporaryPane(error);
    flow->paneShouldGoBack(error);
    EXPECT_EQ(flow->temporaryPane(), nullptr);
    EXPECT_EQ(events.back(), "out E");
    error->heldBuildOut();
    EXPECT_EQ(events.back(), "did A");
    EXPECT_EQ(flow->currentPaneIndex(), 0u);
}

TEST_F(FlowTest, AutoProgressAndPlugNotice) {
    auto flow = makeFlow({{"A", true}, {"B", true}});
    panes[0]->autoProgress = true;
    flow->start();
    EXPECT_EQ(events, (Events{"will A", "init A", "in A", "did A", "out A", "will B", "init B", "in B", "did B"}));
    flow->updateNexelPlugged(true);
    EXPECT_TRUE(flow->context()->isNexelPlugged());
    EXPECT_EQ(panes[1]->contextChanges, 1);
    auto error = std::make_shared<RecordingPane>("E", events);
    flow->pushTemporaryPane(error);
    flow->updateNexelPlugged(false);
    EXPECT_EQ(error->contextChanges, 1);
    EXPECT_EQ(panes[1]->contextChanges, 1);
}

TEST_F(FlowTest, ContextStatesAndReset) {
    auto flow = makeFlow({{"A", true}});
    flow->start();
    const auto context = flow->context();
    context->storeUIState(QVBoardingFlowContextUIItemState::stateWithKeyFrameAlpha("DogLogo", {{1, 2}, {3, 4}}, 0.5));
    context->storeUIState(QVBoardingFlowContextUIItemState::stateWithKeyFrameAlpha("DogLogo", {{91, 2}, {3, 4}}, 1));
    ASSERT_TRUE(context->stateForKey("DogLogo"));
    EXPECT_EQ(context->stateForKey("DogLogo")->frame().origin.x, 91);
    EXPECT_EQ(context->stateForKey("Other"), nullptr);
    context->setNexelPlugged(true);
    flow->reset();
    EXPECT_NE(flow->context(), context);
    EXPECT_TRUE(flow->context()->hasConnectedBefore());
    EXPECT_FALSE(flow->context()->isNexelPlugged());
    EXPECT_TRUE(flow->context()->states().empty());
    EXPECT_EQ(flow->currentPaneIndex(), QVBoardingFlow::NotFound);
    EXPECT_EQ(current(*flow), "A");
}
