// The gallery's tablet-product flow on a private Xvfb server, stepped by real clicks on next and
// back, the splash window dragged by its background, and what it asks of a window manager.
#include "QVBoardingGallery.h"

#include <KitTestSupport.h>
#include <QVTestSupport/MainLoopWait.h>

#include <Platform/Base/RunLoop.h>
#include <Platform/Base/UserDefaults.h>
#include <Platform/Device/JXConstants.h>
#include <Platform/Kit/CompositorWatch.h>
#include <Platform/Kit/WindowManagerHints.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <ServerBoardingUI_v2/JXSettingsViewController.h>
#include <ServerBoardingUI_v2/JXStayInTouchViewController.h>
#include <ServerBoardingUI_v2/QVBoardingStrings.h>
#include <ServerBoardingUI_v2/QVSplashWindowController.h>
#include <ServerBoardingUI_v2/QVTamrinBoardingPaneFactory.h>

#include <QWindow>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cmath>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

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

namespace {

// The root window's pixels (what the screen shows), through a connection of the test's own.
QImage screenPixels(::Display* display, const QRect& rect) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), rect.x(), rect.y(), unsigned(rect.width()),
                              unsigned(rect.height()), AllPlanes, ZPixmap);
    if (!image) return {};
    QImage shot(rect.width(), rect.height(), QImage::Format_RGB32);
    for (int y = 0; y < rect.height(); ++y)
        for (int x = 0; x < rect.width(); ++x) shot.setPixel(x, y, 0xff000000u | (XGetPixel(image, x, y) & 0xffffffu));
    XDestroyImage(image);
    return shot;
}

struct LivePane {
    std::string name;
    Platform::Size size;
    std::function<std::shared_ptr<QVBoardingViewController>()> make;
    std::function<void(QVBoardingViewController&)> after;  // clicks made once it shows
};

// The display product's panes as the program makes them (the coordinator's factory, the
// session's error shape).
std::vector<LivePane> livePanes() {
    const auto factory = QVTamrinBoardingPaneFactory::standard();
    const QVError doesNotFit{JXDeviceErrorDomain, JXDeviceErrorDoesNotFit, "The display does not fit on the desktop"};
    const QVError sessionError{"QVNexelSession", 0, doesNotFit.description};
    return {
        {"plug-support", {500, 500}, [=] { return factory->paneWithClassName("JXPlugViewController"); },
         [](QVBoardingViewController& pane) {
             if (pane.supportButton()) pane.supportButton()->click();
         }},
        {"stayintouch", {500, 500}, [] { return QVBoardingViewController::make<JXStayInTouchViewController>(); }, {}},
        {"error-does-not-fit", {650, 400},
         [=] { return factory->errorPane(QVNexelBoardingErrorText(sessionError, doesNotFit), false, false); }, {}},
        {"settings-waiting", {650, 400}, [] { return QVBoardingViewController::make<JXSettingsViewController>(); }, {}},
        {"settings", {650, 400},
         [] {
             XRGlobal::globalSystem()->workspace()->visible()->setValue(true);
             return QVBoardingViewController::make<JXSettingsViewController>();
         },
         {}},
    };
}

}  // namespace

// Without a compositor X shows a window's alpha as dark: the onboarding window is drawn opaque, as
// its goldens are; with one it is translucent over the desktop; it follows the compositor coming
// and going. QV_BOARDING_PICTURES=<folder> keeps shots of the display product's panes in both.
TEST(GalleryWalk, TheOnboardingWindowIsOpaqueWithoutACompositorAndFollowsOneThatComesAndGoes) {
    Platform::UserDefaults::standard().setObjectForKey(Platform::Plist::Value(true), "QVFastAnimations");
    QVBoardingEdition::setCurrent(QVGalleryEditionNamed("nexel"));
    ::Display* other = XOpenDisplay(kitTestDisplayName().c_str());
    ASSERT_NE(other, nullptr);
    auto& watch = Platform::Kit::CompositorWatch::shared();
    ASSERT_FALSE(watch.compositorRunning());
    const char* pictures = std::getenv("QV_BOARDING_PICTURES");
    pid_t compositor = -1;
    for (const bool composited : {false, true, false}) {
        SCOPED_TRACE(composited ? "with a compositor" : "without a compositor");
        if (composited) {
            std::string program = "xcompmgr";
            char* argv[] = {program.data(), nullptr};
            if (posix_spawnp(&compositor, "xcompmgr", nullptr, nullptr, argv, environ) != 0) GTEST_SKIP() << "no xcompmgr";
        } else if (compositor > 0) {
            kill(compositor, SIGTERM);
            waitpid(compositor, nullptr, 0);
            compositor = -1;
        }
        ASSERT_TRUE(runMainLoopUntil([&] { return watch.compositorRunning() == composited; }));
        for (const LivePane& live : livePanes()) {
            SCOPED_TRACE(live.name);
            auto pane = live.make();
            ASSERT_TRUE(pane);
            QVSplashWindowController splash(live.size);
            splash.setCloseButtonHidden(pane->closeButtonHidden());
            splash.setRootViewController(pane);
            QWidget& window = *splash.window().widget();
            ASSERT_TRUE(runMainLoopUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
            if (live.after) live.after(*pane);
            Platform::RunLoop::main().runFor(std::chrono::milliseconds(600));  // fades at a tenth
            const QRect rect(window.mapToGlobal(QPoint(0, 0)), window.size());
            // The background a little below the top edge: white without a compositor; white at
            // three quarters over what lies below (the root's own background) with one.
            const QPoint spot = rect.topLeft() + QPoint(rect.width() / 2, 8);
            const QImage below = screenPixels(other, QRect(0, 0, 1, 1));
            ASSERT_FALSE(below.isNull());
            const int under = qRed(below.pixel(0, 0));
            const int expected = composited ? int(std::lround(0.75 * 255 + 0.25 * under)) : 255;
            unsigned seen = 0;
            EXPECT_TRUE(runMainLoopUntil([&] {
                const QImage pixel = screenPixels(other, QRect(spot, QSize(1, 1)));
                seen = pixel.isNull() ? 0 : (pixel.pixel(0, 0) & 0xffffffu);
                const int red = int((seen >> 16) & 0xff);
                return seen == ((seen & 0xff) * 0x010101u) && std::abs(red - expected) <= 2;
            })) << std::hex << seen << " expected grey " << expected;
            if (pictures) {
                Platform::RunLoop::main().runFor(std::chrono::milliseconds(300));
                screenPixels(other, rect).save(QString::fromStdString(std::string(pictures) + "/boarding-live-" + live.name +
                                                                      (composited ? "-composited" : "-plain") + ".png"));
            }
            pane->shutdown();
            XRGlobal::globalSystem()->workspace()->visible()->setValue(false);
        }
    }
    XCloseDisplay(other);
    QVBoardingEdition::setCurrent(std::nullopt);
    Platform::UserDefaults::standard().removeObjectForKey("QVFastAnimations");
}
