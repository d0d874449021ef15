#include <AboutUI/QVAboutWindowController.h>
#include <AboutUI/QVFeedbackWindowController.h>
#include <AboutUI/QVMacUtils.h>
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

TEST(QVFeedbackWindowControllerTest, MailsTheAddressSettingAndRefusesOnesThatAreNotPlainAddresses) {
    auto recorder = std::make_shared<Platform::Workspace::RecordingWorkspaceBackend>();
    Platform::Workspace::setBackend(recorder);
    auto controller = QVFeedbackWindowController::create();
    ASSERT_TRUE(controller);
    auto& defaults = Platform::UserDefaults::standard();
    struct Case {
        std::optional<std::string> setting;
        std::vector<std::string> opened;
    };
    const Case cases[] = {
        {std::nullopt, {"mailto:feedback@nexelview.invalid"}},
        {"team@example.org", {"mailto:team@example.org"}},
        {"team@example.org?cc=everyone@example.org", {}},
        {"a@b@c", {}},
        {"@example.org", {}},
    };
    for (const auto& c : cases) {
        recorder->clear();
        if (c.setting)
            defaults.setObjectForKey(Platform::Plist::Value(*c.setting), QVFeedbackAddressKey);
        else
            defaults.removeObjectForKey(QVFeedbackAddressKey);
        controller->window().widget()->findChild<QAbstractButton*>("_feedbackButton")->click();
        EXPECT_EQ(recorder->openedURLs(), c.opened) << c.setting.value_or("(default)");
    }
    defaults.removeObjectForKey(QVFeedbackAddressKey);
    Platform::Workspace::setBackend(nullptr);
}

TEST(QVMacUtilsTest, ScreenAccessIsGrantedWithoutStoringAndPostingNeedsAReachableDisplay) {
    auto& defaults = Platform::UserDefaults::standard();
    defaults.removeObjectForKey("applicationGuessCanAccessScreen");
    EXPECT_FALSE(QVMacUtils::systemRequiresScreenRecordingPersmission());
    EXPECT_TRUE(QVMacUtils::applicationGuessCanAccessScreen());
    EXPECT_TRUE(QVMacUtils::promptUserForScreenAccess());
    EXPECT_FALSE(defaults.objectForKey("applicationGuessCanAccessScreen"));
    EXPECT_FALSE(QVMacUtils::applicationCanPostEventsOnDisplay(""));
    EXPECT_FALSE(QVMacUtils::applicationCanPostEventsOnDisplay(":65000"));
}

}  // namespace
