// The display product's sign-up pane: passed over once subscribed, the how-did-you-hear report,
// address checks, a successful sign-up stored and advancing on its own, and failures.
#include "NexelPaneTestSupport.h"

#include <Analytics/QVAnalytics.h>
#include <CorvexFoundation/QVCrashReporterLog.h>
#include <L10n/QVLocalizedString.h>
#include <MailingList/QVMailingList.h>
#include <ServerBoardingUI_v2/QVAppearanceMac.h>
#include <ServerBoardingUI_v2/QVCorneredTextFieldCell.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>
#include <ServerBoardingUI_v2/JXStayInTouchViewController.h>

namespace {

struct StayInTouchTest : BoardingKitTest {
    struct Request {
        std::string email;
        bool beta;
        JXStayInTouchViewController::Completion completion;
    };
    std::vector<Request> requests;
    std::shared_ptr<RecordingPaneDelegate> delegate = std::make_shared<RecordingPaneDelegate>();

    void SetUp() override {
        BoardingKitTest::SetUp();
        QVBoardingEdition::setCurrent(nexelEdition());
        QVAnalytics::resetForTesting();
        auto& defaults = Platform::UserDefaults::standard();
        defaults.removeObjectForKey(JXStayInTouchViewController::hasAlreadySubscribedKey);
        defaults.removeObjectForKey(JXStayInTouchViewController::subscribedEmailKey);
    }
    std::shared_ptr<JXStayInTouchViewController> makePane() {
        auto pane = QVBoardingViewController::make<JXStayInTouchViewController>();
        pane->setSignupFunction([this](const std::string& email, bool beta, const std::optional<std::string>&,
                                       JXStayInTouchViewController::Completion completion) {
            requests.push_back({email, beta, std::move(completion)});
        });
        pane->setPaneDelegate(delegate);
        pane->view();
        return pane;
    }
    static void choose(JXStayInTouchViewController& pane, int tag) {
        QComboBox* popUp = pane.howHeardButton();
        popUp->setCurrentIndex(popUp->findData(tag));
        pane.howDidYouHearAction();
    }
    static std::vector<QVAnalytics::Event> events(const std::string& name) {
        std::vector<QVAnalytics::Event> found;
        for (const auto& event : QVAnalytics::recordedEvents())
            if (event.name == name) found.push_back(event);
        return found;
    }
    static std::optional<Platform::Plist::Value> attribute(const QVAnalytics::Event& event, const std::string& key) {
        const auto at = event.attributes.find(key);
        return at == event.attributes.end() ? std::nullopt : std::optional(at->second);
    }
};

}  // namespace

TEST_F(StayInTouchTest, PassedOverOnceSubscribed) {
    auto pane = makePane();
    EXPECT_TRUE(pane->shouldShow());
    Platform::UserDefaults::standard().setObjectForKey(Platform::Plist::Value(true),
                                                       JXStayInTouchViewController::hasAlreadySubscribedKey);
    EXPECT_FALSE(pane->shouldShow());
}

TEST_F(StayInTouchTest, ChoicesAndTheirStrings) {
    auto pane = makePane();
    QComboBox* popUp = pane->howHeardButton();
    ASSERT_TRUE(popUp);
    ASSERT_EQ(popUp->count(), 12);
    EXPECT_EQ(popUp->itemData(2).toInt(), 1);
    EXPECT_EQ(popUp->itemText(2), "Friend");
    EXPECT_EQ(popUp->itemData(10).toInt(), 9);
    EXPECT_EQ(popUp->itemData(11).toInt(), 100);
    for (const auto& [tag, text] : std::vector<std::pair<int, std::string>>{
             {0, "Unknown"}, {1, "Friend"}, {9, "Kickstarter"}, {10, "Unknown"}, {100, "Unknown"}})
        EXPECT_EQ(JXStayInTouchViewController::choiceStringForTag(tag), text) << tag;
    EXPECT_EQ(pane->selectedTag(), 0);
    choose(*pane, 100);
    EXPECT_TRUE(pane->otherTextField()->isVisibleTo(pane->view()));
    EXPECT_EQ(popUp->width(), 100);
    choose(*pane, 4);
    EXPECT_FALSE(pane->otherTextField()->isVisibleTo(pane->view()));
    EXPECT_EQ(logLinesContaining("selectedTag:100 selectedTypeString:Other"), 1);
    EXPECT_EQ(logLinesContaining("selectedTag:4 selectedTypeString:Google"), 1);
}

TEST_F(StayInTouchTest, OtherSourceReportsItsTextFromTwoCharacters) {
    struct Case {
        const char* text;
        std::optional<std::string> other;
    };
    for (const auto& c : {Case{"X", std::nullopt}, Case{"TV", std::string("TV")}}) {
        QVAnalytics::clearRecordedEvents();
        auto pane = makePane();
        choose(*pane, 100);
        pane->otherTextField()->setText(c.text);
        pane->emailField()->setText("someone@example.com");
        pane->signup();
        const auto heard = events("HowDidYouHear");
        ASSERT_EQ(heard.size(), 1u) << c.text;
        EXPECT_EQ(attribute(heard[0], "type"), Platform::Plist::Value(std::string("Unknown")));
        EXPECT_EQ(attribute(heard[0], "other"), c.other ? std::optional(Platform::Plist::Value(*c.other)) : std::nullopt);
    }
}

TEST_F(StayInTouchTest, AnInvalidAddressSendsNothing) {
    auto pane = makePane();
    pane->emailField()->setText("nobody");
    pane->nextButton()->click();
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(QVAnalytics::recordedEvents().empty());
    EXPECT_EQ(delegate->forward, 0);
    EXPECT_TRUE(pane->errorField()->isVisibleTo(pane->view()));
    EXPECT_EQ(pane->errorField()->text().toStdString(), QVLocalizedString("nexelLanding/invalidEmailAddressError"));
    EXPECT_TRUE(pane->inputsEnabled());
}

TEST_F(StayInTouchTest, SuccessWithBetaStoresBothKeysAndAdvancesAfterTheSuccessText) {
    auto pane = makePane();
    pane->emailField()->setText("someone@example.com");
    pane->betaCheckButton()->setChecked(true);
    choose(*pane, 1);
    pane->nextButton()->click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].beta);
    EXPECT_FALSE(pane->inputsEnabled());
    EXPECT_FALSE(pane->emailField()->isEnabled());
    const double start = now();
    requests[0].completion("someone@example.com", true, "");
    auto& defaults = Platform::UserDefaults::standard();
    EXPECT_TRUE(defaults.boolForKey(JXStayInTouchViewController::hasAlreadySubscribedKey));
    EXPECT_EQ(defaults.stringForKey(JXStayInTouchViewController::subscribedEmailKey), "someone@example.com");
    const auto signup = events("MailingList.Signup");
    ASSERT_EQ(signup.size(), 1u);
    EXPECT_EQ(attribute(signup[0], "success"), Platform::Plist::Value(true));
    EXPECT_EQ(attribute(signup[0], "beta"), Platform::Plist::Value(true));
    ASSERT_EQ(events("MailingList.EmailAdded").size(), 1u);
    EXPECT_EQ(attribute(events("HowDidYouHear")[0], "type"), Platform::Plist::Value(std::string("Friend")));
    ASSERT_TRUE(runUntil([&] { return delegate->forward == 1; }));
    // The success text's animation (0.25 s), then 0.8 s.
    EXPECT_NEAR(now() - start, 1.05, 0.05);
    EXPECT_TRUE(pane->successField()->isVisibleTo(pane->view()));
    EXPECT_FALSE(pane->emailField()->isVisibleTo(pane->view()));
    EXPECT_FALSE(pane->shouldShow());
}

TEST_F(StayInTouchTest, AFailureShowsTheMessageOrTheUnknownErrorText) {
    struct Case {
        std::string message, shown;
    };
    for (const auto& c : {Case{"", QVLocalizedString("nexelLanding/unknownSignupError")}, Case{"List is closed", "List is closed"}}) {
        requests.clear();
        QVAnalytics::clearRecordedEvents();
        auto pane = makePane();
        pane->emailField()->setText("someone@example.com");
        pane->signup();
        ASSERT_EQ(requests.size(), 1u);
        requests[0].completion("someone@example.com", false, c.message);
        EXPECT_EQ(pane->errorField()->text().toStdString(), c.shown);
        EXPECT_TRUE(pane->errorField()->isVisibleTo(pane->view()));
        EXPECT_TRUE(pane->inputsEnabled());
        const auto signup = events("MailingList.Signup");
        ASSERT_EQ(signup.size(), 1u);
        EXPECT_EQ(attribute(signup[0], "success"), Platform::Plist::Value(false));
        EXPECT_TRUE(events("MailingList.EmailAdded").empty());
        EXPECT_FALSE(Platform::UserDefaults::standard().boolForKey(JXStayInTouchViewController::hasAlreadySubscribedKey));
        Platform::RunLoop::main().runFor(std::chrono::seconds(2));
        EXPECT_EQ(delegate->forward, 0);
    }
}

TEST_F(StayInTouchTest, WithoutAMailingListThePaneSaysSoAndSendsNothing) {
    auto& defaults = Platform::UserDefaults::standard();
    for (const std::optional<std::string>& host : {std::optional<std::string>(), std::optional<std::string>("lists.example.invalid"),
                                                   std::optional<std::string>("lists.example.org")}) {
        SCOPED_TRACE(host.value_or("(default)"));
        if (host) defaults.setObjectForKey(Platform::Plist::Value(*host), QVMailingList::serviceHostKey);
        else defaults.removeObjectForKey(QVMailingList::serviceHostKey);
        QVCrashReporterLogClear();
        // The program's own pane: the mailing list's request, no stand-in.
        auto pane = QVBoardingViewController::make<JXStayInTouchViewController>();
        pane->setPaneDelegate(delegate);
        pane->view();
        // Its text fields are the rounded ones.
        EXPECT_NE(dynamic_cast<QVCorneredTextFieldCell*>(pane->emailField()), nullptr);
        EXPECT_NE(dynamic_cast<QVCorneredTextFieldCell*>(pane->otherTextField()), nullptr);
        const bool set = host && host->find(".invalid") == std::string::npos;
        EXPECT_EQ(pane->errorField()->isVisibleTo(pane->view()), !set);
        EXPECT_EQ(pane->nextButton()->isEnabled(), set);
        EXPECT_TRUE(pane->skipButton()->isEnabled());
        if (set) continue;
        pane->emailField()->setText("someone@example.org");
        pane->signup();
        Platform::RunLoop::main().runFor(std::chrono::milliseconds(50));
        EXPECT_EQ(pane->errorField()->text().toStdString(), QVLocalizedString("serverBoardingNexelStayInTouch/noService"));
        EXPECT_EQ(pane->errorField()->palette().color(QPalette::WindowText), QVQColor(QVAppearanceMac::boardingDarkColor()));
        EXPECT_TRUE(QVAnalytics::recordedEvents().empty());
        EXPECT_EQ(logLinesContaining("Mailchimp"), 0);
        EXPECT_EQ(logLinesContaining("No apparent UUID"), 0);
        EXPECT_EQ(delegate->forward, 0);
        pane->skipButton()->click();
        EXPECT_EQ(delegate->forward, 1);
        delegate->forward = 0;
    }
    defaults.removeObjectForKey(QVMailingList::serviceHostKey);
}
