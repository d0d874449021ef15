// QVAlert and the permission checks on a private Xvfb server, with real input.
#include <AboutUI/QVAlert.h>
#include <AboutUI/QVMacUtils.h>

#include <QWindow>
#include <gtest/gtest.h>

#include <QVTestSupport/MainLoopWait.h>

#include <vector>

#include "KitTestSupport.h"

namespace {

TEST(QVAlertXvfbTest, ARealClickOnTheSecondButtonCompletesOnceWithOne) {
    QVAlert alert;
    alert.setMessageText("“Studio iPad” wants to connect");
    alert.addButtonWithTitle("Allow");
    alert.addButtonWithTitle("Deny");
    std::vector<long> results;
    alert.runWithCompletionBlock([&](long result) { results.push_back(result); });
    QWidget& widget = *alert.window().widget();
    ASSERT_TRUE(runMainLoopUntil([&] { return widget.windowHandle() && widget.windowHandle()->isExposed(); }));
    QPushButton* deny = alert.buttons()[1];
    const QPoint centre = deny->mapToGlobal(deny->rect().center());
    ASSERT_TRUE(runXdotool({"mousemove", "--sync", std::to_string(centre.x()), std::to_string(centre.y()), "click", "1"}));
    EXPECT_TRUE(runMainLoopUntil([&] { return !results.empty(); }));
    alert.close();
    EXPECT_EQ(results, std::vector<long>{1});
}

TEST(QVMacUtilsXvfbTest, PostingIsPossibleOnAServerWithXTest) {
    EXPECT_TRUE(QVMacUtils::applicationCanPostEvents());
    EXPECT_TRUE(QVMacUtils::applicationCanPostEventsOnDisplay(kitTestDisplayName()));
}

}  // namespace
