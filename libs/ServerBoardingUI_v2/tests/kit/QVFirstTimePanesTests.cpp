// The first-time panes' choreography on the virtual clock: the logo handed from the quote pane
// to the set-up pane, the fast build-in, and the get-app pane per edition.
#include "BoardingKitSupport.h"

#include <ServerBoardingUI_v2/QVBoardingFlow.h>
#include <ServerBoardingUI_v2/QVBoardingFlowContext.h>
#include <ServerBoardingUI_v2/QVFirstTimePanes.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

namespace {

struct ShowingDelegate final : QVBoardingFlowDelegate {
    std::vector<std::shared_ptr<QVBoardingPane>> shown;
    std::function<void(const std::shared_ptr<QVBoardingPane>&)> onWillShow;
    void willShowPaneForFlowCompletion(const std::shared_ptr<QVBoardingPane>& pane, QVBoardingFlow&,
                                       std::function<void()> completion) override {
        if (onWillShow) onWillShow(pane);
        completion();
    }
    void didShowPaneForFlow(const std::shared_ptr<QVBoardingPane>& pane, QVBoardingFlow&) override { shown.push_back(pane); }
    void flowDidEnd(QVBoardingFlow&) override {}
};

using FirstTimeTest = BoardingKitTest;

}  // namespace

TEST_F(FirstTimeTest, QuoteHandsTheLogoToSetUp) {
    auto quote = QVBoardingViewController::make<QVQuoteViewController>();
    auto setup = QVBoardingViewController::make<QVSetupViewController>();
    auto flow = QVBoardingFlow::flowWithPanesHasConnectedHasSeenNexel({quote, setup}, false, false);
    auto delegate = std::make_shared<ShowingDelegate>();
    flow->setDelegate(delegate);
    const QRect ownFrame = (setup->view(), setup->dogImageViewFrame());
    QRect setupStart;
    double setupShownAt = 0;
    delegate->onWillShow = [&](const std::shared_ptr<QVBoardingPane>& pane) {
        if (pane == setup) setupShownAt = now();
    };
    const double start = now();
    flow->start();
    ASSERT_TRUE(runUntil([&] { return flow->currentPane() == setup; }));
    setupStart = setup->logoImageView()->geometry();
    // The quote pane left its logo at x = 91 and auto-progressed after about 5.9 s.
    EXPECT_NEAR(setupShownAt - start, 0.3 + 4.0 + 1.0 + 0.6, 0.05);
    const auto state = flow->context()->stateForKey("DogLogo");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->frame().origin.x, 91);
    EXPECT_EQ(setupStart.x(), 91);
    EXPECT_EQ(setupStart.size(), quote->logoImageView()->size());
    EXPECT_EQ(QVWidgetAlpha(setup->titleTextField()), 0.0);
    // The logo stays put through the 0.5 s delay, then reaches its own frame 1.0 s later.
    time.setIdleJump(false);
    time.advance(std::chrono::milliseconds(450));
    EXPECT_EQ(setup->logoImageView()->geometry(), setupStart);
    time.setIdleJump(true);
    ASSERT_TRUE(runUntil([&] { return delegate->shown.size() == 2; }));
    EXPECT_NEAR(now() - setupShownAt, 1.5, 0.05);
    EXPECT_EQ(setup->logoImageView()->geometry(), ownFrame);
    EXPECT_EQ(QVWidgetAlpha(setup->nextButton()), 1.0);
}

TEST_F(FirstTimeTest, SetUpWithoutARecordStartsFromTheZeroRectangle) {
    auto setup = QVBoardingViewController::make<QVSetupViewController>();
    setup->prepareWithContext(QVBoardingFlowContext::contextWithHasConnectedBeforeHasConnectedNexelBefore(false, false));
    setup->buildInAnimationInit();
    EXPECT_EQ(setup->logoImageView()->geometry(), QRect(0, 0, 0, 0));
    bool done = false;
    setup->buildInAnimation([&] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_EQ(setup->logoImageView()->geometry(), setup->dogImageViewFrame());
    EXPECT_TRUE(setup->closeButtonHidden());
    EXPECT_FALSE(setup->shouldFadeTransition());
}

TEST_F(FirstTimeTest, FastQuoteBuildInTakesATenth) {
    Platform::UserDefaults::standard().setObjectForKey(Platform::Plist::Value(true), "QVFastAnimations");
    auto quote = QVBoardingViewController::make<QVQuoteViewController>();
    quote->buildInAnimationInit();
    EXPECT_EQ(quote->heroImageView()->x(), 920);
    bool done = false;
    const double start = now();
    quote->buildInAnimation([&] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_NEAR(now() - start, 0.03 + 0.4 + 0.1 + 0.06, 0.04);
    EXPECT_EQ(quote->logoImageView()->x(), 91);
    EXPECT_EQ(quote->heroImageView()->x(), 520);
}

TEST_F(FirstTimeTest, GetAppPerEdition) {
    QVBoardingEdition::setCurrent(nexelEdition());
    auto nexel = QVBoardingViewController::make<QVGetAppViewController>();
    EXPECT_EQ(nexel->nibName(), "QVGetAppViewController-Nexel");
    EXPECT_EQ(nexel->view()->width(), 500);
    const int imageY = nexel->sheetDevicesImage()->y();
    const int labelsY = nexel->sheetLabels()->y();
    QVSetWidgetAlpha(nexel->sheetDevicesImage(), 0.8);  // as a file could give it
    nexel->buildInAnimationInit();
    EXPECT_EQ(QVWidgetAlpha(nexel->titleTextField()), 0.0);
    EXPECT_EQ(nexel->sheetDevicesImage()->y(), imageY - 100);
    EXPECT_EQ(nexel->sheetLabels()->y(), labelsY + 100);
    bool done = false;
    nexel->buildInAnimation([&] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_EQ(QVWidgetAlpha(nexel->titleTextField()), 1.0);
    EXPECT_EQ(nexel->sheetDevicesImage()->y(), imageY);
    EXPECT_EQ(nexel->sheetLabels()->y(), labelsY);

    QVBoardingEdition::setCurrent(vireoEdition());
    auto vireo = QVBoardingViewController::make<QVGetAppViewController>();
    EXPECT_EQ(vireo->nibName(), "QVGetAppViewController");
    vireo->view();
    EXPECT_EQ(vireo->sheetDevicesImage()->property("imageName").toString(), "BoardingDevices-Vireo");
    vireo->buildInAnimationInit();
    EXPECT_EQ(QVWidgetAlpha(vireo->titleTextField()), 1.0);
}
