// The pane base: outlets from the interface file, next and back through the flow and the
// target, the support button, the support mail, the times and the animation entry.
#include "BoardingKitSupport.h"

#include <ServerBoardingUI_v2/QVBoardingFlow.h>
#include <L10n/QVLocalizedString.h>
#include <ServerBoardingUI_v2/QVBoardingViewController.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

#include <QPushButton>

namespace {

struct RecordingPaneDelegate final : QVBoardingPaneDelegate {
    int forward = 0, back = 0;
    void paneShouldGoForward(const std::shared_ptr<QVBoardingPane>&) override { ++forward; }
    void paneShouldGoBack(const std::shared_ptr<QVBoardingPane>&) override { ++back; }
    void pushTemporaryPaneFromPane(const std::shared_ptr<QVBoardingPane>&, const std::shared_ptr<QVBoardingPane>&) override {}
};

struct CountingTarget final : QVSelectorTarget {
    int calls = 0;
    std::any last;
    Method methodForSelector(std::string_view selector) override {
        if (selector != "nextPressed:") return {};
        return [this](const std::any& object) {
            ++calls;
            last = object;
        };
    }
};

using PaneTest = BoardingKitTest;

}  // namespace

TEST_F(PaneTest, NextAndBackDriveTheFlowThenTheTarget) {
    auto pane = QVBoardingViewController::make<QVBoardingViewController>("QVSetupViewController");
    ASSERT_TRUE(pane->view());
    ASSERT_TRUE(pane->nextButton());
    ASSERT_TRUE(pane->logoImageView());
    EXPECT_FALSE(pane->logoImageView()->pixmap().isNull());
    auto delegate = std::make_shared<RecordingPaneDelegate>();
    pane->setPaneDelegate(delegate);
    // In a flow, a pane given no target leaves the button to the flow: nothing to call, nothing to say.
    const int before = logLinesContaining("QVSetupViewController target: (null) doesnt respond to (null)");
    pane->nextButton()->click();
    pane->backButtonAction();
    EXPECT_EQ(delegate->forward, 1);
    EXPECT_EQ(delegate->back, 1);
    EXPECT_EQ(logLinesContaining("QVSetupViewController target: (null) doesnt respond to (null)"), before);

    auto target = std::make_shared<CountingTarget>();
    pane->setNextTarget(target, "nextPressed:");
    pane->setBackTarget(target, "backPressed:");
    pane->nextButtonAction();
    EXPECT_EQ(delegate->forward, 2);
    EXPECT_EQ(target->calls, 1);
    EXPECT_EQ(std::any_cast<std::shared_ptr<QVBoardingViewController>>(target->last), pane);
    pane->backButtonAction();
    EXPECT_EQ(delegate->back, 2);
    EXPECT_EQ(target->calls, 1);
    EXPECT_GE(logLinesContaining("doesnt respond to backPressed:"), 1);

    // Without a flow (a later-launch screen) only the target is called.
    delegate.reset();
    pane->nextButtonAction();
    EXPECT_EQ(target->calls, 2);
    // There a button wired to nothing does nothing at all: that is said.
    auto unwired = QVBoardingViewController::make<QVBoardingViewController>("QVSetupViewController");
    ASSERT_TRUE(unwired->view());
    unwired->nextButtonAction();
    EXPECT_EQ(logLinesContaining("QVSetupViewController target: (null) doesnt respond to (null)"), before + 1);
}

TEST_F(PaneTest, APaneWithoutALogoSaysNothingOfIt) {
    const int before = logLinesContaining("missing logo image");
    auto pane = QVBoardingViewController::make<QVBoardingViewController>("JXConfigViewController");
    ASSERT_TRUE(pane->view());
    EXPECT_FALSE(pane->logoImageView());
    EXPECT_EQ(logLinesContaining("missing logo image"), before);
}

TEST_F(PaneTest, SupportButtonExpandsUpToOneHundredPointsAndMailsAbove) {
    Platform::UserDefaults::standard().setObjectForKey(Platform::Plist::Value(std::string("help@example.org")),
                                                        QVBoardingViewController::supportAddressKey);
    struct Case {
        int width;
        bool mails;
    };
    for (const Case c : {Case{100, false}, Case{101, true}}) {
        SCOPED_TRACE(c.width);
        workspace->clear();
        auto pane = QVBoardingViewController::make<QVBoardingViewController>("QVSetupViewController");
        pane->view();
        QAbstractButton* support = pane->supportButton();
        ASSERT_TRUE(support);
        support->setFixedWidth(c.width);
        support->click();
        if (c.mails) {
            EXPECT_EQ(workspace->openedURLs(),
                      std::vector<std::string>{"mailto:help@example.org?subject=Quillon%20%5BMac%5D%20connect%20help"});
            continue;
        }
        EXPECT_TRUE(workspace->openedURLs().empty());
        EXPECT_TRUE(support->text().isEmpty());
        const double start = now();
        ASSERT_TRUE(runUntil([&] { return !support->text().isEmpty(); }));
        EXPECT_NEAR(now() - start, 0.3, 0.02);
        EXPECT_EQ(support->width(), 150);
        EXPECT_EQ(support->text(), "help@example.org");
        support->click();
        EXPECT_EQ(workspace->openedURLs().size(), 1u);
    }
    Platform::UserDefaults::standard().removeObjectForKey(QVBoardingViewController::supportAddressKey);
}

TEST_F(PaneTest, SupportMailSubjectNamesTheDisplayProduct) {
    QVBoardingEdition::setCurrent(nexelEdition());
    Platform::UserDefaults::standard().setObjectForKey(Platform::Plist::Value(std::string("help@example.org")),
                                                        QVBoardingViewController::supportAddressKey);
    auto pane = QVBoardingViewController::make<QVBoardingViewController>("QVSetupViewController");
    pane->openEmailToSupport();
    ASSERT_EQ(workspace->openedURLs().size(), 1u);
    EXPECT_EQ(workspace->openedURLs()[0], "mailto:help@example.org?subject=Nexel%20View%20%5BMac%5D%20connect%20help");
    EXPECT_EQ(pane->expectedSize().width, 500);
    Platform::UserDefaults::standard().removeObjectForKey(QVBoardingViewController::supportAddressKey);
}

TEST_F(PaneTest, AnAddressThatIsNotSetIsNeitherShownNorMailed) {
    for (const std::optional<std::string>& address :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("support@nexelview.invalid"),
          std::optional<std::string>("Help@Example.INVALID")}) {
        SCOPED_TRACE(address.value_or("(absent)"));
        workspace->clear();
        if (address)
            Platform::UserDefaults::standard().setObjectForKey(Platform::Plist::Value(*address),
                                                                QVBoardingViewController::supportAddressKey);
        else
            Platform::UserDefaults::standard().removeObjectForKey(QVBoardingViewController::supportAddressKey);
        auto pane = QVBoardingViewController::make<QVBoardingViewController>("QVSetupViewController");
        pane->view();
        QAbstractButton* support = pane->supportButton();
        ASSERT_TRUE(support);
        support->setFixedWidth(100);
        support->click();
        ASSERT_TRUE(runUntil([&] { return !support->text().isEmpty(); }));
        EXPECT_EQ(support->text().toStdString(), QVLocalizedString("contact/noAddress"));
        EXPECT_EQ(support->text().toStdString(), "No support address is set");
        support->click();
        EXPECT_TRUE(workspace->openedURLs().empty());
    }
    Platform::UserDefaults::standard().removeObjectForKey(QVBoardingViewController::supportAddressKey);
}

TEST(BoardingAddress, ReservedDomainMeansNotConfigured) {
    struct Case {
        const char* address;
        bool unconfigured;
    };
    for (const Case c : {Case{"nexelview.invalid/app", true}, Case{"support@nexelview.invalid", true}, Case{"invalid", true},
                         Case{"", true}, Case{"a@b.INVALID", true}, Case{"example.org/app", false},
                         Case{"help@example.org", false}, Case{"invalid.example.org/x.invalid", false},
                         Case{"help@invalidation.org", false}}) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(QVBoardingViewController::isUnconfiguredAddress(c.address), c.unconfigured);
    }
}

TEST_F(PaneTest, TimesAreTenthsWhileTheFastKeyExists) {
    EXPECT_DOUBLE_EQ(QVBoardingTime(0.5), 0.5);
    Platform::UserDefaults::standard().setObjectForKey(Platform::Plist::Value(false), "QVFastAnimations");
    EXPECT_DOUBLE_EQ(QVBoardingTime(0.5), 0.05);
    EXPECT_DOUBLE_EQ(QVBoardingTime(1.2), 0.12);
}

TEST_F(PaneTest, AnimationEntryWaitsTheDelayThenStepsTheGroupOnTheClock) {
    QWidget widget;
    widget.setGeometry(0, 0, 10, 10);
    QVSetWidgetAlpha(&widget, 0);
    const double start = now();
    double completedAt = -1;
    double valueAtStart = -1;
    animateWithDurationDelayAnimationsCompletion(
        1.0, 0.5,
        [&](QVAnimationGroup& group) {
            valueAtStart = now() - start;
            group.animateAlpha(&widget, 1.0);
            group.animateFrame(&widget, QRect(91, 0, 20, 10));
        },
        [&] { completedAt = now() - start; });
    EXPECT_EQ(valueAtStart, -1);
    ASSERT_TRUE(runUntil([&] { return completedAt >= 0; }));
    EXPECT_NEAR(valueAtStart, 0.5, 1e-6);
    EXPECT_NEAR(completedAt, 1.5, 0.02);
    EXPECT_EQ(QVWidgetAlpha(&widget), 1.0);
    EXPECT_EQ(widget.geometry(), QRect(91, 0, 20, 10));
}

TEST_F(PaneTest, DefaultsOfThePaneProtocol) {
    auto pane = QVBoardingViewController::make<QVBoardingViewController>("QVSetupViewController");
    EXPECT_TRUE(pane->shouldShow());
    EXPECT_FALSE(pane->shouldAutoProgress());
    EXPECT_TRUE(pane->shouldFadeTransition());
    EXPECT_EQ(pane->expectedSize().width, 920);
    const int before = logLinesContaining("Subclass must implement");
    bool completed = false;
    pane->buildInAnimation([&] { completed = true; });
    EXPECT_FALSE(completed);
    EXPECT_EQ(logLinesContaining("Subclass must implement"), before + 1);
    pane->shutdown();
    EXPECT_TRUE(pane->isShutdown());
}

TEST_F(PaneTest, APaneWithoutAFlowCallsOnlyItsTarget) {
    auto pane = QVBoardingViewController::make<QVBoardingViewController>("QVSetupViewController");
    ASSERT_TRUE(pane->view() && pane->nextButton());
    auto target = std::make_shared<CountingTarget>();
    pane->setNextTarget(target, "nextPressed:");
    pane->nextButton()->click();
    EXPECT_EQ(target->calls, 1);
    // The flow that showed it has gone: its requests go nowhere.
    {
        auto delegate = std::make_shared<RecordingPaneDelegate>();
        pane->setPaneDelegate(delegate);
    }
    EXPECT_EQ(pane->paneDelegate(), nullptr);
    pane->nextButtonAction();
    pane->backButtonAction();
    EXPECT_EQ(target->calls, 2);
}
