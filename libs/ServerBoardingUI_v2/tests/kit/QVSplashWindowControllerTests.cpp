// The splash window: resizing about the centre, the root and modal panes with their fades and
// slides on the virtual clock, the drag by the background, and the close button's looks.
#include "BoardingKitSupport.h"

#include <KitTestSupport.h>

#include <QPainter>

#include <ServerBoardingUI_v2/QVFirstTimePanes.h>
#include <ServerBoardingUI_v2/QVSplashWindowController.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

using SplashTest = BoardingKitTest;

TEST(SplashGeometry, ResizeKeepsTheCentreAndRaisesFractionalOrigins) {
    struct Case {
        Platform::Rect frame;
        Platform::Size size;
        std::optional<Platform::Point> origin;
    };
    const Case cases[] = {
        {Platform::makeRect(100, 100, 920, 550), {920, 550}, std::nullopt},
        {Platform::makeRect(100, 100, 920, 550), {650, 400}, Platform::Point{235, 175}},
        {Platform::makeRect(100, 100, 920, 550), {651, 401}, Platform::Point{235, 175}},  // 234.5, 174.5 raised
        {Platform::makeRect(0, 0, 500, 500), {920, 550}, Platform::Point{-210, -25}},
    };
    for (const Case& c : cases) {
        const auto frame = QVSplashResizedFrame(c.frame, c.size);
        ASSERT_EQ(frame.has_value(), c.origin.has_value());
        if (!frame) continue;
        EXPECT_EQ(frame->origin.x, c.origin->x);
        EXPECT_EQ(frame->origin.y, c.origin->y);
        EXPECT_EQ(frame->size.width, c.size.width);
    }
    const auto origin = QVSplashDraggedOrigin(Platform::makeRect(10, 20, 5, 5), {100, 100}, {130, 90});
    EXPECT_EQ(origin.x, 40);
    EXPECT_EQ(origin.y, 30);
}

TEST_F(SplashTest, SameSizeDoesNothingAndDragMovesOnMouseUp) {
    QVSplashWindowController controller;
    auto& window = controller.window();
    EXPECT_TRUE(window.isVisible());
    const Platform::Rect frame = window.frame();
    EXPECT_EQ(controller.windowSize().width, 920);
    controller.setWindowSize({920, 550});
    EXPECT_EQ(window.frame().origin.x, frame.origin.x);
    controller.setWindowSize({650, 400});
    EXPECT_EQ(window.frame().origin.x, frame.origin.x + 135);
    EXPECT_EQ(controller.layerbackedView()->width(), 650);
    controller.setWindowSizeAnimate({920, 550}, true);
    EXPECT_EQ(controller.windowSize().width, 650);
    ASSERT_TRUE(runUntil([&] { return controller.windowSize().width == 920; }));
    EXPECT_EQ(window.frame().origin.x, frame.origin.x);
    EXPECT_EQ(window.frame().origin.y, frame.origin.y);
    controller.setWindowSize({650, 400});

    const Platform::Rect before = window.frame();
    controller.contentView()->mouseDownAt({300, 300});
    controller.contentView()->mouseUpAt({340, 280});
    EXPECT_EQ(window.frame().origin.x, before.origin.x + 40);
    EXPECT_EQ(window.frame().origin.y, before.origin.y + 20);
    EXPECT_FALSE(controller.contentView()->isMoving());
}

TEST_F(SplashTest, ShowsOnEveryDesktopWithoutTheWindowSystemsShadow) {
    QVSplashWindowController controller;
    auto& window = controller.window();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.showsOnAllDesktops());
    EXPECT_FALSE(window.hasShadow());
    EXPECT_TRUE(window.widget()->windowFlags().testFlag(Qt::NoDropShadowWindowHint));
    EXPECT_TRUE(window.widget()->windowFlags().testFlag(Qt::FramelessWindowHint));
    // The panes keep to the rounded corners.
    const QRegion cut = controller.layerbackedView()->mask();
    EXPECT_FALSE(cut.contains(QPoint(1, 1)));
    EXPECT_FALSE(cut.contains(QPoint(918, 548)));
    EXPECT_TRUE(cut.contains(QPoint(460, 275)));
    EXPECT_TRUE(cut.contains(QPoint(460, 1)));
}

TEST_F(SplashTest, FadeToNothingLeavesNoRoot) {
    QVSplashWindowController controller;
    auto quote = QVBoardingViewController::make<QVQuoteViewController>();
    controller.setRootViewController(quote);
    QWidget* view = quote->view();
    EXPECT_EQ(view->parentWidget(), controller.layerbackedView());
    bool completed = false;
    const double start = now();
    controller.fadeToRootViewControllerCompletionHandler(nullptr, [&] { completed = true; });
    EXPECT_EQ(controller.rootViewController(), nullptr);
    EXPECT_TRUE(quote->isShutdown());
    EXPECT_EQ(view->parentWidget(), controller.layerbackedView());  // stays underneath while it fades
    ASSERT_TRUE(runUntil([&] { return completed; }));
    EXPECT_NEAR(now() - start, 0.5, 0.02);
    EXPECT_EQ(view->parentWidget(), nullptr);
    EXPECT_EQ(QVWidgetAlpha(view), 0.0);
}

TEST_F(SplashTest, ModalPanesReplacedAndDismissed) {
    QVSplashWindowController controller;
    auto root = QVBoardingViewController::make<QVSetupViewController>();
    auto first = QVBoardingViewController::make<QVQuoteViewController>();
    auto second = QVBoardingViewController::make<QVGetAppViewController>();
    controller.setRootViewController(root);
    controller.setModalViewController(first);
    QWidget* firstView = first->view();
    EXPECT_EQ(firstView->parentWidget(), controller.layerbackedView());
    // Not animated: the old one goes at once.
    controller.setModalViewController(second);
    EXPECT_TRUE(first->isShutdown());
    EXPECT_EQ(firstView->parentWidget(), nullptr);
    // Animated replacement: slides down from above while the old one stays until the end.
    controller.setModalViewControllerAnimated(first, true);
    QWidget* secondView = second->view();
    EXPECT_EQ(firstView->y(), -550);
    EXPECT_DOUBLE_EQ(QVWidgetAlpha(firstView), 0.33);
    EXPECT_EQ(secondView->parentWidget(), controller.layerbackedView());
    ASSERT_TRUE(runUntil([&] { return secondView->parentWidget() == nullptr; }));
    EXPECT_EQ(firstView->y(), 0);
    EXPECT_EQ(QVWidgetAlpha(firstView), 1.0);
    // Animated dismissal: up and to 0.33, then removed.
    controller.setModalViewControllerAnimated(nullptr, true);
    EXPECT_EQ(controller.modalViewController(), nullptr);
    ASSERT_TRUE(runUntil([&] { return firstView->parentWidget() == nullptr; }));
    EXPECT_EQ(firstView->y(), -550);
    EXPECT_DOUBLE_EQ(QVWidgetAlpha(firstView), 0.33);
    // Not animated dismissal of a fresh modal pane.
    controller.setModalViewController(second);
    controller.setModalViewController(nullptr);
    EXPECT_EQ(secondView->parentWidget(), nullptr);
    EXPECT_EQ(root->view()->parentWidget(), controller.layerbackedView());
}

TEST_F(SplashTest, CloseButtonLooksLightAndDark) {
    QVSplashWindowController controller;
    for (const bool dark : {false, true}) {
        controller.setCloseButtonApperanceToDark(dark);
        QPushButton* close = controller.closeButton();
        EXPECT_EQ(close->property("imageName").toString(), dark ? "BoardingCloseButton-dark" : "BoardingCloseButton");
        QImage image(48, 48, QImage::Format_ARGB32);
        image.fill(dark ? Qt::white : Qt::darkGray);
        QPainter painter(&image);
        close->render(&painter, QPoint(12, 12));
        painter.end();
        EXPECT_MATCHES_GOLDEN(image, dark ? "splash-close-dark" : "splash-close-light");
    }
    const int before = logLinesContaining("QVSplashWindowController target: (null) doesnt respond to (null)");
    controller.closeButton()->click();
    EXPECT_EQ(logLinesContaining("QVSplashWindowController target: (null) doesnt respond to (null)"), before + 1);
}
