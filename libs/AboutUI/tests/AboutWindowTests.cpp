#include <AboutUI/QVAboutWindowController.h>
#include <AboutUI/QVFeedbackWindowController.h>
#include <AboutUI/QVMacUtils.h>
#include <Platform/Session/FakeSessionBackend.h>
#include <Platform/Base/UserDefaults.h>
#include <Platform/Workspace/RecordingWorkspaceBackend.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTextBrowser>
#include <gtest/gtest.h>

#include <QVTestSupport/VirtualTime.h>

#include "KitTestSupport.h"

namespace {

TEST(QVAboutWindowControllerTest, FillsItsFieldsAndFadesTheCreditsInHalfASecondAfterLoading) {
    VirtualTime time;
    auto controller = QVAboutWindowController::create();
    ASSERT_TRUE(controller);
    QWidget& root = *controller->window().widget();
    EXPECT_EQ(controller->window().title(), "About Nexel View");
    EXPECT_EQ(root.findChild<QLabel*>("_appNameTextField")->text(), "NEXEL VIEW");
    EXPECT_EQ(root.findChild<QLabel*>("_versionTextField")->text(), "Version 1.0 (100)");
    EXPECT_TRUE(controller->creditsView()->toPlainText().contains("shows your desktop on a tablet"));
    EXPECT_EQ(controller->creditsOpacity(), 0);
    time.advance(std::chrono::milliseconds(499));
    EXPECT_EQ(controller->creditsOpacity(), 0);
    time.advance(std::chrono::milliseconds(1));
    for (int frame = 0; frame < 30 && controller->creditsOpacity() < 1; ++frame) time.advance(std::chrono::milliseconds(17));
    EXPECT_EQ(controller->creditsOpacity(), 1);
    controller->showWindow();
    EXPECT_MATCHES_GOLDEN(renderedWidget(root), "QVAboutWindow");
}

TEST(QVFeedbackWindowControllerTest, MailsTheAddressSettingAndRefusesOnesThatAreUnsetOrNotPlainAddresses) {
    auto recorder = std::make_shared<Platform::Workspace::RecordingWorkspaceBackend>();
    Platform::Workspace::setBackend(recorder);
    auto& defaults = Platform::UserDefaults::standard();
    struct Case {
        std::optional<std::string> setting;
        std::vector<std::string> opened;
        const char* addressLine;
    };
    const Case cases[] = {
        {std::nullopt, {}, "No feedback address is set up in this copy of Nexel View."},
        {"Team@Example.INVALID", {}, "No feedback address is set up in this copy of Nexel View."},
        {"team@example.org", {"mailto:team@example.org"}, "To: team@example.org"},
        {"team@example.org?cc=everyone@example.org", {}, "No feedback address is set up in this copy of Nexel View."},
        {"a@b@c", {}, "No feedback address is set up in this copy of Nexel View."},
        {"@example.org", {}, "No feedback address is set up in this copy of Nexel View."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting.value_or("(default)"));
        recorder->clear();
        if (c.setting)
            defaults.setObjectForKey(Platform::Plist::Value(*c.setting), QVFeedbackAddressKey);
        else
            defaults.removeObjectForKey(QVFeedbackAddressKey);
        auto controller = QVFeedbackWindowController::create();
        ASSERT_TRUE(controller);
        QWidget& root = *controller->window().widget();
        EXPECT_EQ(controller->window().title(), "Send Feedback");
        EXPECT_EQ(root.findChild<QLabel*>("_addressTextField")->text().toStdString(), c.addressLine);
        auto* button = root.findChild<QAbstractButton*>("_feedbackButton");
        EXPECT_EQ(button->isEnabled(), !c.opened.empty());
        button->click();
        // The action itself refuses too, whatever the button's state.
        controller->clickFeedback();
        std::vector<std::string> expected = c.opened;
        if (!expected.empty()) expected.push_back(expected.front());
        EXPECT_EQ(recorder->openedURLs(), expected);
    }
    defaults.removeObjectForKey(QVFeedbackAddressKey);
    Platform::Workspace::setBackend(nullptr);
}

TEST(QVFeedbackWindowControllerTest, Golden) {
    auto& defaults = Platform::UserDefaults::standard();
    defaults.setObjectForKey(Platform::Plist::Value(std::string("feedback@example.org")), QVFeedbackAddressKey);
    auto controller = QVFeedbackWindowController::create();
    defaults.removeObjectForKey(QVFeedbackAddressKey);
    ASSERT_TRUE(controller);
    controller->showWindow();
    EXPECT_MATCHES_GOLDEN(renderedWidget(*controller->window().widget()), "QVFeedbackWindow");
}

TEST(QVMacUtilsTest, ScreenAccessIsGrantedWithoutStoringAndPostingNeedsAReachableDisplay) {
    auto session = std::make_shared<Platform::Session::FakeSessionBackend>();
    Platform::Session::setBackend(session);
    auto& defaults = Platform::UserDefaults::standard();
    defaults.removeObjectForKey("applicationGuessCanAccessScreen");
    EXPECT_FALSE(QVMacUtils::systemRequiresScreenRecordingPersmission());
    EXPECT_TRUE(QVMacUtils::applicationGuessCanAccessScreen());
    EXPECT_TRUE(QVMacUtils::promptUserForScreenAccess());
    EXPECT_FALSE(defaults.objectForKey("applicationGuessCanAccessScreen"));
    EXPECT_TRUE(QVMacUtils::applicationCanPostEvents());
    // The pointer and keys need XTEST; /dev/uinput is the pen's, which the pane asks for.
    session->setUinputAccess(Platform::Session::UinputAccess::Denied);
    EXPECT_TRUE(QVMacUtils::applicationCanPostEvents());
    session->setXDisplay(":0", false);
    EXPECT_FALSE(QVMacUtils::applicationCanPostEvents());
    // Inside a Wayland session XWayland's windows can be read.
    session->setEnvironmentValue("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_TRUE(QVMacUtils::applicationGuessCanAccessScreen());
    // Without any X display, neither.
    session->setXDisplay(std::nullopt);
    EXPECT_FALSE(QVMacUtils::applicationGuessCanAccessScreen());
    EXPECT_FALSE(QVMacUtils::promptUserForScreenAccess());
    EXPECT_FALSE(QVMacUtils::applicationCanPostEvents());
    Platform::Session::setBackend(nullptr);
    EXPECT_FALSE(QVMacUtils::applicationCanPostEventsOnDisplay(""));
    EXPECT_FALSE(QVMacUtils::applicationCanPostEventsOnDisplay(":65000"));
}

}  // namespace
