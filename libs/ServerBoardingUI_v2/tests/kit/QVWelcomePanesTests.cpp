// The welcome panes: the classic form's enabling, "Other", the sign-up with its shake and
// message, the analytics events in order, and the top edition's application buttons.
#include "BoardingKitSupport.h"

#include <ServerBoardingUI_v2/QVBoardingButtons.h>
#include <ServerBoardingUI_v2/QVEmailInputView.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>
#include <ServerBoardingUI_v2/QVWelcomeViewController.h>
#include <ServerBoardingUI_v2/XRWelcomeViewController.h>

#include <Analytics/QVAnalytics.h>
#include <Platform/Workspace/RecordingApplicationsBackend.h>

#include <ServerBoardingUI_v2/QVAttributedCheckBoxTitle.h>

#include <L10n/QVLocalizedString.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

struct WelcomeTest : BoardingKitTest {
    void SetUp() override {
        BoardingKitTest::SetUp();
        QVAnalytics::resetForTesting();
    }
    std::vector<std::string> eventNames() {
        std::vector<std::string> names;
        for (const auto& event : QVAnalytics::recordedEvents()) names.push_back(event.name);
        return names;
    }
    std::optional<Platform::Plist::Value> lastAttribute(const std::string& event, const std::string& key) {
        const auto events = QVAnalytics::recordedEvents();
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->name != event) continue;
            const auto found = it->attributes.find(key);
            if (found == it->attributes.end()) return std::nullopt;
            return found->second;
        }
        return std::nullopt;
    }
};

}  // namespace

TEST_F(WelcomeTest, FormShowsItsControlsOnceSomethingIsTyped) {
    auto pane = QVBoardingViewController::make<QVWelcomeViewController>();
    pane->view();
    auto* input = pane->emailInputView();
    ASSERT_TRUE(input);
    EXPECT_DOUBLE_EQ(QVWidgetAlpha(input->placeholderTextField()), 0.25);
    EXPECT_EQ(QVWidgetAlpha(pane->questionPopUpButton()), 0.0);
    EXPECT_FALSE(pane->questionPopUpButton()->isEnabled());
    EXPECT_FALSE(pane->nextButton()->isEnabled());
    pane->emailTextField()->setText("a");
    EXPECT_TRUE(pane->questionPopUpButton()->isEnabled());
    EXPECT_FALSE(pane->nextButton()->isEnabled());
    const double start = now();
    ASSERT_TRUE(runUntil([&] { return QVWidgetAlpha(pane->questionPopUpButton()) == 1.0; }));
    EXPECT_NEAR(now() - start, 1.0, 0.03);
    EXPECT_EQ(QVWidgetAlpha(input->placeholderTextField()), 0.0);
    pane->emailTextField()->setText("a@b.cd");
    EXPECT_TRUE(pane->nextButton()->isEnabled());
}

TEST_F(WelcomeTest, OtherNarrowsThePopUpAndIsReportedFromTwoCharacters) {
    auto pane = QVBoardingViewController::make<QVWelcomeViewController>();
    pane->view();
    QComboBox* popUp = pane->questionPopUpButton();
    const int width = popUp->width();
    popUp->setCurrentIndex(9);
    pane->howDidYouHearAction();
    EXPECT_EQ(pane->selectedTag(), 100);
    EXPECT_EQ(popUp->width(), 100);
    EXPECT_FALSE(pane->otherTextField()->isHidden());
    struct Case {
        const char* other;
        bool reported;
    };
    for (const Case c : {Case{"x", false}, Case{"xy", true}}) {
        pane->otherTextField()->setText(c.other);
        pane->signUp();
        EXPECT_EQ(lastAttribute("HowDidYouHear", "type")->string() != nullptr, true);
        EXPECT_EQ(lastAttribute("HowDidYouHear", "other").has_value(), c.reported) << c.other;
    }
    popUp->setCurrentIndex(2);
    pane->howDidYouHearAction();
    EXPECT_EQ(popUp->width(), width);
    EXPECT_TRUE(pane->otherTextField()->isHidden());
    pane->signUp();
    EXPECT_EQ(*lastAttribute("HowDidYouHear", "type")->string(), "AppStore");
}

TEST_F(WelcomeTest, FailedSignUpShakesThenReEnablesWithOrWithoutAMessage) {
    for (const std::string message : {"Already subscribed", ""}) {
        SCOPED_TRACE(message);
        QVAnalytics::clearRecordedEvents();
        auto pane = QVBoardingViewController::make<QVWelcomeViewController>();
        std::function<void()> reply;
        pane->setSignUpBlock([&](const std::string& email, bool beta, QVWelcomeViewController::SignUpCompletion done) {
            EXPECT_EQ(email, "a@b.cd");
            EXPECT_TRUE(beta);
            reply = [done, email, message] { done(email, false, message); };
        });
        pane->view();
        pane->emailTextField()->setText("a@b.cd");
        pane->betaButton()->setChecked(true);
        const QRect form = pane->formContainerView()->geometry();
        pane->nextButton()->click();
        EXPECT_FALSE(pane->isFormEnabled());
        EXPECT_FALSE(pane->nextButton()->isEnabled());
        ASSERT_TRUE(reply);
        const double start = now();
        reply();
        EXPECT_LT(pane->formContainerView()->x(), form.x() + 1);
        ASSERT_TRUE(runUntil([&] { return pane->isFormEnabled(); }));
        // Six chained 0.1 s moves, each ending on a 60 Hz frame.
        EXPECT_GE(now() - start, 0.6 - 1e-6);
        EXPECT_LE(now() - start, 0.6 + 6.0 / 60 + 1e-3);
        EXPECT_EQ(pane->formContainerView()->geometry(), form);
        EXPECT_TRUE(pane->nextButton()->isEnabled());
        EXPECT_EQ(pane->errorMessageTextField()->isHidden(), message.empty());
        EXPECT_EQ(pane->footnoteTextField()->isHidden(), !message.empty());
        if (!message.empty()) {
            EXPECT_EQ(pane->errorMessageTextField()->text().toStdString(), message);
        }
        EXPECT_EQ(eventNames(), (std::vector<std::string>{"MailingList.Shown", "HowDidYouHear", "MailingList.Signup"}));
        EXPECT_FALSE(*lastAttribute("MailingList.Signup", "success")->boolValue());
        EXPECT_TRUE(*lastAttribute("MailingList.Signup", "beta")->boolValue());
    }
}

TEST_F(WelcomeTest, AnalyticsEventsInOrderForASuccessAndDontShow) {
    auto pane = QVBoardingViewController::make<QVWelcomeViewController>();
    std::vector<bool> dontShow;
    pane->setDontShowWelcomeAgainBlock([&](bool state) { dontShow.push_back(state); });
    pane->setSignUpBlock([](const std::string& email, bool, QVWelcomeViewController::SignUpCompletion done) {
        Platform::RunLoop::main().post([done, email] { done(email, true, ""); });
    });
    pane->view();
    QPushButton close;
    pane->setCloseButton(&close);
    int closes = 0;
    QObject::connect(&close, &QPushButton::clicked, [&] { ++closes; });
    pane->dontShowThisAgainButton()->click();
    EXPECT_EQ(dontShow, std::vector<bool>{true});
    pane->emailTextField()->setText("a@b.cd");
    pane->nextButton()->click();
    ASSERT_TRUE(runUntil([&] { return closes == 1; }));
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"MailingList.Shown", "MailingList.DontShow", "HowDidYouHear",
                                                      "MailingList.Signup", "MailingList.EmailAdded"}));
    EXPECT_EQ(*lastAttribute("MailingList.DontShow", "state")->int64Value(), 1);
    EXPECT_TRUE(*lastAttribute("MailingList.Signup", "success")->boolValue());
    EXPECT_FALSE(*lastAttribute("MailingList.EmailAdded", "beta")->boolValue());
}

TEST_F(WelcomeTest, TopEditionLaunchesTheFirstInstalledEntry) {
    QVBoardingEdition::setCurrent(vireoEdition());
    auto applications = std::make_shared<Platform::Workspace::RecordingApplicationsBackend>();
    Platform::Workspace::setApplicationsBackend(applications);
    std::vector<std::string> asked;
    XRWelcomeViewController::setEntryLookupForTesting([&](const std::string& id) -> std::optional<Platform::Workspace::Application> {
        asked.push_back(id);
        if (id != "com.autodesk.SketchBook.desktop") return std::nullopt;
        Platform::Workspace::Application app;
        app.bundleIdentifier = "com.autodesk.SketchBook";
        app.path = "/usr/share/applications/com.autodesk.SketchBook.desktop";
        return app;
    });
    auto pane = QVBoardingViewController::make<XRWelcomeViewController>();
    pane->view();
    QPushButton close;
    pane->setCloseButton(&close);
    int closes = 0;
    QObject::connect(&close, &QPushButton::clicked, [&] { ++closes; });
    pane->appButtonAction(3);
    EXPECT_EQ(asked, (std::vector<std::string>{"com.autodesk.sketchbookpro7mac.desktop", "com.autodesk.SketchBook.desktop"}));
    EXPECT_EQ(applications->launchedPaths(), std::vector<std::string>{"/usr/share/applications/com.autodesk.SketchBook.desktop"});
    const double start = now();
    ASSERT_TRUE(runUntil([&] { return closes == 1; }));
    EXPECT_NEAR(now() - start, 0.5, 0.01);

    pane->appButtonAction(0);
    EXPECT_FALSE(pane->errorLabel()->isHidden());
    EXPECT_EQ(pane->errorLabel()->text().toStdString(),
              "Photoshop is not installed on this computer.");
    EXPECT_EQ(applications->launchedPaths().size(), 1u);
    XRWelcomeViewController::setEntryLookupForTesting(nullptr);
    Platform::Workspace::setApplicationsBackend(nullptr);
}

TEST_F(WelcomeTest, CheckBoxTitlesCarryTheirAttributes) {
    struct Case {
        QVBoardingEdition edition;
        const char* box;
        double size;
        QColor colour;
        bool bold;
    };
    const QColor classicText = QColor::fromRgbF(0.073f, 0.082f, 0.098f, 1.0f);
    const Case cases[] = {
        {classicEdition(), "betaButton", 15, classicText, false},
        {classicEdition(), "dontShowThisAgainButton", 12, classicText, false},  // the face is missing: the system font
        {vireoEdition(), "dontShowThisAgainButton", 12, QColor::fromRgbF(1, 1, 1, 0.9f), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        QVBoardingEdition::setCurrent(c.edition);
        std::shared_ptr<QVBoardingViewController> pane;
        if (c.edition.quillonVireo) pane = QVBoardingViewController::make<XRWelcomeViewController>();
        else pane = QVBoardingViewController::make<QVWelcomeViewController>();
        auto* box = pane->view()->findChild<QCheckBox*>(c.box);
        ASSERT_TRUE(box);
        const auto title = QVAttributedCheckBoxTitle(box);
        ASSERT_TRUE(title);
        EXPECT_EQ(title->font.pointSizeF(), c.size);
        EXPECT_EQ(title->font.bold(), c.bold);
        EXPECT_EQ(title->color, c.colour);
        EXPECT_EQ(title->baselineOffset, 2.0);
        EXPECT_EQ(box->text().toStdString(), QVLocalizedString("serverBoarding" + std::string(c.edition.quillonVireo ? "VireoWelcome/" : "Welcome/") + c.box));
    }
}

TEST_F(WelcomeTest, LaterAndSignUpButtonsTakeTheirFillsAndTheTextColour) {
    auto pane = QVBoardingViewController::make<QVWelcomeViewController>();
    pane->view();
    const Platform::Kit::Color text{0.073, 0.082, 0.098, 1.0};
    struct Case {
        const char* button;
        Platform::Kit::Color fill;
    } const cases[] = {
        {"laterButton", Platform::Kit::Color::white(0.6, 0.5)},
        {"nextButton", QVEmailInputView::highlightColor()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        auto* button = pane->view()->findChild<QVBoardingLightButton*>(c.button);
        ASSERT_TRUE(button);
        EXPECT_EQ(button->cell().fillColor, std::optional(c.fill));
        EXPECT_EQ(button->cell().titleColor, text);
        EXPECT_EQ(button->cell().fillForState({}), std::optional(c.fill));
    }
}
