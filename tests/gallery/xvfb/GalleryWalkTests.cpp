// The gallery's tablet-product flow on a private Xvfb server, stepped by real clicks on next and
// back, the splash window dragged by its background, and what it asks of a window manager.
#include "QVBoardingGallery.h"

#include <KitTestSupport.h>
#include <QVTestSupport/MainLoopWait.h>

#include <Platform/Base/UserDefaults.h>
#include <Platform/Kit/WindowManagerHints.h>

#include <QWindow>
#include <gtest/gtest.h>

namespace {

bool clickAt(const QPoint& point) {
    return runXdotool({"mousemove", "--sync", std::to_string(point.x()), std::to_string(point.y()), "click", "1"});
}

bool click(QAbstractButton* button) {
    return button && clickAt(button->mapToGlobal(button->rect().center()));
}

QAbstractButton* buttonOf(QVGalleryFlowCoordinator& coordinator, bool next) {
    auto pane = std::dynamic_pointer_cast<QVBoardingViewController>(coordinator.flow().currentPane());
    return pane ? (next ? pane->nextButton() : pane->backButton()) : nullptr;
}

}  // namespace

TEST(GalleryWalk, TabletFlowByRealClicksAndADragByTheBackground) {
    Platform::UserDefaults::standard().setObjectForKey(Platform::Plist::Value(true), "QVFastAnimations");
    QVBoardingEdition::setCurrent(QVBoardingEdition{});
    auto coordinator = QVGalleryFlowCoordinator::tabletProductFlow();
    std::vector<std::string> shown;
    coordinator->onShow = [&](const std::string& name) { shown.push_back(name); };
    QWidget& window = *coordinator->window().window().widget();
    ASSERT_TRUE(runMainLoopUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    coordinator->flow().start();
    // The quote pane goes on by itself.
    ASSERT_TRUE(runMainLoopUntil([&] { return shown.size() == 2; }));
    EXPECT_EQ(shown, (std::vector<std::string>{"QVQuoteViewController", "QVSetupViewController"}));
    struct Step {
        bool next;
        const char* expected;
    };
    const Step steps[] = {{true, "QVGetAppViewController"},
                          {false, "QVSetupViewController"},
                          {true, "QVGetAppViewController"},
                          {true, "QVConnectViewController"}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.expected);
        const size_t before = shown.size();
        ASSERT_TRUE(click(buttonOf(*coordinator, step.next)));
        ASSERT_TRUE(runMainLoopUntil([&] { return shown.size() == before + 1; }));
        EXPECT_EQ(shown.back(), step.expected);
    }
    EXPECT_TRUE(coordinator->flow().currentPane()->isDiscoveryPane());

    // A drag from an empty spot of the pane's background moves the window by the same amount.
    const Platform::Rect before = coordinator->window().window().frame();
    const QPoint start = window.mapToGlobal(QPoint(460, 150));
    ASSERT_TRUE(runXdotool({"mousemove", "--sync", std::to_string(start.x()), std::to_string(start.y()), "mousedown", "1"}));
    ASSERT_TRUE(runXdotool({"mousemove", "--sync", std::to_string(start.x() + 30), std::to_string(start.y() + 20)}));
    ASSERT_TRUE(runXdotool({"mousemove", "--sync", std::to_string(start.x() + 60), std::to_string(start.y() + 40), "mouseup", "1"}));
    ASSERT_TRUE(runMainLoopUntil([&] { return coordinator->window().window().frame().origin.x == before.origin.x + 60; }));
    EXPECT_EQ(coordinator->window().window().frame().origin.y, before.origin.y - 40);
    Platform::UserDefaults::standard().removeObjectForKey("QVFastAnimations");
}

TEST(GalleryWalk, TheSplashWindowAsksForEveryDesktopAndNoShadow) {
    QVBoardingEdition::setCurrent(QVBoardingEdition{});
    QVSplashWindowController splash;
    QWidget& window = *splash.window().widget();
    ASSERT_TRUE(runMainLoopUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    EXPECT_EQ(Platform::Kit::windowDesktop(window), std::optional<uint32_t>(Platform::Kit::AllDesktops));
    EXPECT_TRUE(Platform::Kit::windowIsSticky(window));
    EXPECT_EQ(Platform::Kit::windowShadowProperty(window), std::optional<uint32_t>(0));
    QVBoardingEdition::setCurrent(std::nullopt);
}
