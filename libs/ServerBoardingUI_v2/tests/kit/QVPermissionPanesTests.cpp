// The permission panes with a fake checker and a fake movie player: the three states, one poll
// timer, the security settings on the second click, success within a second of the grant, and
// the highlight following the movie's chapters. Then with the system's checks over a fake desktop
// session: the directions for what the session lacks, followed as it changes, and the texts
// from the active table.
#include "BoardingKitSupport.h"

#include <KitTestSupport.h>

#include <ServerBoardingUI_v2/QVAccessibilityPermissionsViewController.h>
#include <ServerBoardingUI_v2/QVHighlightView.h>
#include <ServerBoardingUI_v2/QVScreenPermissionsViewController.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

#include <L10n/QVL10n.h>
#include <L10n/QVLocalizedString.h>
#include <QVTestSupport/TempFolder.h>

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

namespace {

// The system's checks over the fixture's fake session.
struct SessionPermissionTest : PermissionTest {
    std::string mark;
    void SetUp() override {
        PermissionTest::SetUp();
        QVPermissionChecker::setShared(nullptr);
    }
    // The English text of a key, which must be in the table, as the active table has it.
    std::string marked(const std::string& key) const {
        const auto& english = QVL10nEnglishStrings();
        EXPECT_TRUE(english.count(key)) << key << " is not in the English table";
        return english.count(key) && english.at(key).string() ? mark + *english.at(key).string() : key;
    }
    void makeWhole() {
        session->setEnvironmentValue("DISPLAY", ":0");
        session->setEnvironmentValue("WAYLAND_DISPLAY", std::nullopt);
        session->setEnvironmentValue("XDG_SESSION_TYPE", "x11");
        session->setXDisplay(":0", true);
        session->setUinputAccess(Platform::Session::UinputAccess::Writable);
    }
};

// The same with every text of the active table marked, so that a text written in the code
// instead of looked up shows.
struct MarkedSessionPermissionTest : SessionPermissionTest {
    TempFolder folder;
    void SetUp() override {
        SessionPermissionTest::SetUp();
        mark = "T..:";
        std::string table;
        for (const auto& [key, value] : QVL10nEnglishStrings())
            if (const auto* text = value.string()) table += "\"" + key + "\" = \"T..:" + QVL10nEscapeForStrings(*text) + "\";\n";
        ASSERT_TRUE(QVL10nUseCustomStringsFile(folder.write("Marked.strings", table)));
    }
    void TearDown() override {
        QVL10nResetActiveBundleForTesting();
        SessionPermissionTest::TearDown();
    }
};

}  // namespace

TEST_F(MarkedSessionPermissionTest, AccessibilityDirectionsSayWhatTheSessionLacksUntilItIsThere) {
    using Platform::Session::UinputAccess;
    struct Case {
        const char* name;
        std::function<void(Platform::Session::FakeSessionBackend&)> lack;
        const char* steps;  // key prefix of the three steps
        const char* detail;
        // Set when the pointer and keys work and only /dev/uinput lacks: the pane goes on with the
        // directions' gist in its success text.
        const char* successDetail = nullptr;
    };
    const Case cases[] = {
        {"wayland without XWayland",
         [](auto& s) {
             s.setEnvironmentValue("DISPLAY", std::nullopt);
             s.setEnvironmentValue("WAYLAND_DISPLAY", "wayland-0");
             s.setEnvironmentValue("XDG_SESSION_TYPE", "wayland");
             s.setXDisplay(std::nullopt);
         },
         "serverBoardingLinux/noX/", "serverBoardingLinux/noX/waylandDetail"},
        {"no display", [](auto& s) { s.setXDisplay(std::nullopt); }, "serverBoardingLinux/noX/", "serverBoardingLinux/noX/detail"},
        {"no XTEST", [](auto& s) { s.setXDisplay(":0", false); }, "serverBoardingLinux/noXTest/",
         "serverBoardingLinux/noXTest/detail"},
        {"no uinput module", [](auto& s) { s.setUinputAccess(UinputAccess::Missing); }, "serverBoardingLinux/uinputMissing/",
         "serverBoardingLinux/uinputMissing/detail", "serverBoardingLinux/uinputMissing/successDetail"},
        {"uinput denied", [](auto& s) { s.setUinputAccess(UinputAccess::Denied); }, "serverBoardingLinux/uinputDenied/",
         "serverBoardingLinux/uinputDenied/detail", "serverBoardingLinux/uinputDenied/successDetail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeWhole();
        c.lack(*session);
        auto pane = QVBoardingViewController::make<QVAccessibilityPermissionsViewController>();
        pane->setPaneDelegate(delegate);
        ASSERT_TRUE(pane->shouldShow());
        pane->view();
        pane->nextButton()->click();
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(pane->stepField(i)->text().toStdString(), marked(std::string(c.steps) + "step" + std::to_string(i)));
        EXPECT_EQ(pane->detailField()->text().toStdString(), marked(c.detail));
        if (c.successDetail) {
            ASSERT_TRUE(runUntil([&] { return pane->state() == QVPermissionsViewController::State::Success; }));
            EXPECT_EQ(pane->nextButton()->text().toStdString(), marked("Next"));
            EXPECT_EQ(pane->detailField()->text().toStdString(), marked(c.successDetail));
            pane->shutdown();
            continue;
        }
        ASSERT_TRUE(runUntil([&] { return pane->hasPollTimer(); }));
        // Each poll asks the session again.
        const int probes = session->probes();
        ASSERT_TRUE(runUntil([&] { return session->probes() > probes; }));
        EXPECT_EQ(pane->state(), QVPermissionsViewController::State::Directions);
        makeWhole();
        ASSERT_TRUE(runUntil([&] { return pane->state() == QVPermissionsViewController::State::Success; }));
        EXPECT_EQ(pane->nextButton()->text().toStdString(), marked("Next"));
        EXPECT_EQ(pane->detailField()->text().toStdString(), marked("serverBoardingAccessibility/successDetails"));
        pane->shutdown();
    }
}

TEST_F(SessionPermissionTest, DirectionsFollowTheSessionWhilePolling) {
    // A display came up while the pane polls, still without XTEST: the directions move on to it.
    session->setXDisplay(std::nullopt);
    auto pane = QVBoardingViewController::make<QVAccessibilityPermissionsViewController>();
    pane->view();
    pane->nextButton()->click();
    EXPECT_EQ(pane->stepField(1)->text().toStdString(), marked("serverBoardingLinux/noX/step1"));
    session->setXDisplay(":0", false);
    ASSERT_TRUE(runUntil([&] { return pane->stepField(1)->text().toStdString() == marked("serverBoardingLinux/noXTest/step1"); }));
    EXPECT_EQ(pane->state(), QVPermissionsViewController::State::Directions);
    ASSERT_TRUE(runUntil([&] { return QVWidgetAlpha(pane->directionsContainer()) == 1.0; }));
    pane->view()->resize(920, 550);
    EXPECT_MATCHES_GOLDEN(renderedWidget(*pane->view()), "permissions-accessibility-no-xtest");
    pane->shutdown();
}

TEST_F(SessionPermissionTest, AMissingUinputIsToldOnTheSuccessPane) {
    session->setUinputAccess(Platform::Session::UinputAccess::Denied);
    auto pane = QVBoardingViewController::make<QVAccessibilityPermissionsViewController>();
    ASSERT_TRUE(pane->shouldShow());
    pane->view();
    pane->nextButton()->click();
    ASSERT_TRUE(runUntil([&] { return pane->state() == QVPermissionsViewController::State::Success; }));
    ASSERT_TRUE(runUntil([&] { return QVWidgetAlpha(pane->directionsContainer()) == 0.0; }));
    pane->view()->resize(920, 550);
    EXPECT_MATCHES_GOLDEN(renderedWidget(*pane->view()), "permissions-accessibility-uinput-denied");
    pane->shutdown();
}

TEST_F(SessionPermissionTest, ScreenPaneFollowsTheSessionKind) {
    // An X11 session: the whole screen can be read, the pane is skipped.
    EXPECT_FALSE(QVBoardingViewController::make<QVScreenPermissionsViewController>()->shouldShow());

    // Wayland with XWayland: shown, and its first click succeeds with the notice that only the
    // windows of X programs are reached.
    session->setEnvironmentValue("WAYLAND_DISPLAY", "wayland-0");
    auto wayland = QVBoardingViewController::make<QVScreenPermissionsViewController>();
    ASSERT_TRUE(wayland->shouldShow());
    wayland->view();
    wayland->nextButton()->click();
    EXPECT_EQ(wayland->state(), QVPermissionsViewController::State::Success);
    EXPECT_EQ(wayland->detailField()->text().toStdString(), marked("serverBoardingScreenPermission/success/waylandDetail"));
    EXPECT_EQ(wayland->nextButton()->text().toStdString(), marked("Next"));
    wayland->shutdown();

    // Without XWayland: directions to an Xorg session, until an X display answers.
    session->setEnvironmentValue("DISPLAY", std::nullopt);
    session->setXDisplay(std::nullopt);
    auto pane = QVBoardingViewController::make<QVScreenPermissionsViewController>();
    ASSERT_TRUE(pane->shouldShow());
    pane->view();
    pane->nextButton()->click();
    EXPECT_EQ(pane->state(), QVPermissionsViewController::State::Directions);
    EXPECT_EQ(pane->view()->findChild<QLabel*>("step1")->text().toStdString(), marked("serverBoardingLinux/noX/step1"));
    EXPECT_EQ(pane->view()->findChild<QLabel*>("step2")->text().toStdString(), marked("serverBoardingLinux/noX/step2"));
    EXPECT_EQ(pane->view()->findChild<QLabel*>("step3")->text().toStdString(), marked("serverBoardingScreenPermission/linux/step3"));
    EXPECT_EQ(pane->detailField()->text().toStdString(), marked("serverBoardingLinux/noX/waylandDetail"));
    ASSERT_TRUE(runUntil([&] { return QVWidgetAlpha(pane->directionsContainer()) == 1.0; }));
    pane->view()->resize(920, 550);
    EXPECT_MATCHES_GOLDEN(renderedWidget(*pane->view()), "permissions-screen-wayland-without-x");
    session->setEnvironmentValue("DISPLAY", ":1");
    session->setXDisplay(":1");
    ASSERT_TRUE(runUntil([&] { return pane->state() == QVPermissionsViewController::State::Success; }));
    pane->shutdown();
}
