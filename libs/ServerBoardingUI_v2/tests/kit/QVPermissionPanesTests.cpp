// The permission panes with a fake checker and a fake movie player: the three states, one poll
// timer, the security settings on the second click, success within a second of the grant, and
// the highlight following the movie's chapters.
#include "BoardingKitSupport.h"

#include <ServerBoardingUI_v2/QVAccessibilityPermissionsViewController.h>
#include <ServerBoardingUI_v2/QVHighlightView.h>
#include <ServerBoardingUI_v2/QVScreenPermissionsViewController.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

namespace {

struct FakeChecker final : QVPermissionChecker {
    bool canPost = false, screen = false;
    int accessibilityPrompts = 0, screenPrompts = 0, activations = 0, accessibilityChecks = 0;
    bool applicationCanPostEvents() override {
        ++accessibilityChecks;
        return canPost;
    }
    void promptUserForAccessibilityAccess() override { ++accessibilityPrompts; }
    bool applicationGuessCanAccessScreen() override { return screen; }
    bool promptUserForScreenAccess() override {
        ++screenPrompts;
        return screen;
    }
    void activateApplication() override { ++activations; }
};

struct CountingDelegate final : QVBoardingPaneDelegate {
    int forward = 0;
    void paneShouldGoForward(const std::shared_ptr<QVBoardingPane>&) override { ++forward; }
    void paneShouldGoBack(const std::shared_ptr<QVBoardingPane>&) override {}
    void pushTemporaryPaneFromPane(const std::shared_ptr<QVBoardingPane>&, const std::shared_ptr<QVBoardingPane>&) override {}
};

Platform::Kit::MovieChapter chapter(double start, const char* title) {
    return {start, 2, {{"artist", "x"}, {"title", title}}};
}

struct PermissionTest : BoardingKitTest {
    std::shared_ptr<FakeChecker> checker = std::make_shared<FakeChecker>();
    std::shared_ptr<Platform::Kit::FakeMoviePlayer> player;
    std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
    void SetUp() override {
        BoardingKitTest::SetUp();
        QVPermissionChecker::setShared(checker);
        Platform::Kit::MoviePlayer::setFactory([this](const std::optional<std::filesystem::path>&) {
            player = std::make_shared<Platform::Kit::FakeMoviePlayer>(
                8.0, std::vector{chapter(0, "#open"), chapter(2, "#unlock"), chapter(4, "#allow"), chapter(6, "#other")});
            return player;
        });
    }
    void TearDown() override {
        QVPermissionChecker::setShared(nullptr);
        Platform::Kit::MoviePlayer::setFactory(nullptr);
        BoardingKitTest::TearDown();
    }
};

}  // namespace

TEST_F(PermissionTest, ShowOnlyWhenThePermissionIsMissing) {
    auto accessibility = QVBoardingViewController::make<QVAccessibilityPermissionsViewController>();
    auto screen = QVBoardingViewController::make<QVScreenPermissionsViewController>();
    EXPECT_TRUE(accessibility->shouldShow());
    EXPECT_TRUE(screen->shouldShow());
    checker->canPost = checker->screen = true;
    EXPECT_FALSE(accessibility->shouldShow());
    EXPECT_FALSE(screen->shouldShow());
}

TEST_F(PermissionTest, AccessibilityIntroductionDirectionsSuccess) {
    auto pane = QVBoardingViewController::make<QVAccessibilityPermissionsViewController>();
    pane->setPaneDelegate(delegate);
    pane->view();
    EXPECT_TRUE(pane->successImage()->isHidden());
    pane->nextButton()->click();
    EXPECT_EQ(pane->state(), QVPermissionsViewController::State::Directions);
    ASSERT_TRUE(runUntil([&] { return pane->hasPollTimer(); }));
    EXPECT_EQ(pane->directionsContainer()->geometry(), pane->heroImageView()->geometry());
    EXPECT_EQ(QVWidgetAlpha(pane->directionsContainer()), 1.0);
    EXPECT_TRUE(player->isPlaying());
    // Half a second after a poll, the second click prompts again but keeps the first click's
    // timer and its beat: the next poll comes half a second later, then one a second.
    const int polled = checker->accessibilityChecks;
    ASSERT_TRUE(runUntil([&] { return checker->accessibilityChecks > polled; }));
    time.setIdleJump(false);
    time.advance(std::chrono::milliseconds(500));
    pane->nextButton()->click();
    EXPECT_EQ(checker->accessibilityPrompts, 2);
    EXPECT_TRUE(pane->hasPollTimer());
    EXPECT_EQ(delegate->forward, 0);
    auto step = [&](int tenths) {
        for (int i = 0; i < tenths; ++i) time.advance(std::chrono::milliseconds(100));
    };
    const int checksBefore = checker->accessibilityChecks;
    step(7);
    EXPECT_EQ(checker->accessibilityChecks - checksBefore, 1);
    step(20);
    EXPECT_EQ(checker->accessibilityChecks - checksBefore, 3);
    EXPECT_EQ(pane->state(), QVPermissionsViewController::State::Directions);
    checker->canPost = true;
    const double granted = now();
    time.setIdleJump(true);
    ASSERT_TRUE(runUntil([&] { return pane->state() == QVPermissionsViewController::State::Success; }));
    EXPECT_LE(now() - granted, 1.0);
    EXPECT_FALSE(pane->hasPollTimer());
    EXPECT_EQ(pane->nextButton()->text(), "Next");
    ASSERT_TRUE(pane->titleTextField() && pane->subtitleTextField() && pane->detailField());
    EXPECT_EQ(pane->titleTextField()->text(), "Thank you");
    EXPECT_EQ(pane->subtitleTextField()->text(), "The tablet can now use the mouse and keyboard.");
    EXPECT_EQ(pane->detailField()->text(), "You can change this at any time in the system settings.");
    EXPECT_EQ(checker->activations, 1);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->timeObserverCount(), 0u);
    pane->nextButton()->click();
    EXPECT_EQ(delegate->forward, 1);
    EXPECT_EQ(checker->accessibilityPrompts, 2);
}

TEST_F(PermissionTest, HighlightFollowsTheChapters) {
    auto pane = QVBoardingViewController::make<QVAccessibilityPermissionsViewController>();
    pane->view();
    pane->enableClicked();
    ASSERT_TRUE(runUntil([&] { return pane->highlightView() != nullptr; }));
    EXPECT_EQ(pane->highlightView()->geometry(), *pane->highlightFrameForTag("#open"));
    const QRect step1 = pane->stepField(1)->geometry();
    EXPECT_EQ(*pane->highlightFrameForTag("#open"), QRect(step1.x() - 6, step1.y() - 2, step1.width() + 12, step1.height() + 8));
    EXPECT_FALSE(pane->highlightFrameForTag("#other"));
    struct Case {
        double at;
        const char* tag;
    };
    for (const Case c : {Case{3.0, "#unlock"}, Case{5.0, "#allow"}, Case{7.5, "#allow"}, Case{9.5, "#open"}}) {
        SCOPED_TRACE(c.at);
        ASSERT_TRUE(runUntil([&] { return player->currentTime() >= c.at || (c.at > 8 && player->playCount() >= 2 && player->currentTime() >= c.at - 8); }));
        ASSERT_TRUE(runUntil([&] { return pane->highlightView()->geometry() == *pane->highlightFrameForTag(c.tag); }));
    }
    EXPECT_GE(player->playCount(), 2);  // looped at its end
    pane->shutdown();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(pane->hasPollTimer());
}

TEST_F(PermissionTest, ScreenPaneOpensTheSecuritySettingsOnTheSecondClick) {
    auto pane = QVBoardingViewController::make<QVScreenPermissionsViewController>();
    pane->view();
    pane->nextButton()->click();
    EXPECT_TRUE(workspace->openedSettingsPanes().empty());
    EXPECT_TRUE(pane->hasPollTimer());
    pane->nextButton()->click();
    ASSERT_EQ(workspace->openedSettingsPanes().size(), 1u);
    EXPECT_EQ(workspace->openedSettingsPanes()[0], QVScreenPermissionsViewController::securitySettingsPanes());
    EXPECT_TRUE(pane->hasPollTimer());
    checker->screen = true;
    ASSERT_TRUE(runUntil([&] { return pane->state() == QVPermissionsViewController::State::Success; }));
    EXPECT_EQ(checker->activations, 1);

    // Access already there at the first click: straight to success, no poll, no activation.
    auto second = QVBoardingViewController::make<QVScreenPermissionsViewController>();
    second->view();
    second->nextButton()->click();
    EXPECT_EQ(second->state(), QVPermissionsViewController::State::Success);
    EXPECT_FALSE(second->hasPollTimer());
    EXPECT_EQ(checker->activations, 1);
}
