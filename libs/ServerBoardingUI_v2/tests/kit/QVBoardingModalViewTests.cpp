// The modal background: its colour made in code and, per edition, from an interface file (the top
// edition's picture covering it as it resizes), and the drag that moves its window.
#include "BoardingKitSupport.h"

#include <ServerBoardingUI_v2/QVAppearanceMac.h>
#include <ServerBoardingUI_v2/QVBoardingModalView.h>
#include <ServerBoardingUI_v2/QVBoardingViewController.h>
#include <ServerBoardingUI_v2/JXRetinaViewControllers.h>

#include <Platform/Kit/InterfaceLoader.h>
#include <Platform/Kit/Window.h>


using ModalViewTest = BoardingKitTest;

TEST_F(ModalViewTest, BackgroundMadeInCodeAndPerEditionFromAFile) {
    EXPECT_EQ(QVBoardingModalView().backgroundColor(), std::optional(Platform::Kit::Color::white(1.0, 0.75)));
    QVBoardingEdition other;
    other.otherProduct = true;
    struct Case {
        const char* name;
        QVBoardingEdition edition;
        std::optional<Platform::Kit::Color> colour;
        bool picture;
    };
    const Case cases[] = {
        {"classic", classicEdition(), QVAppearanceMac::defaultRedColor(), false},
        {"top", vireoEdition(), std::nullopt, true},
        {"display product", nexelEdition(), Platform::Kit::Color::white(1.0), false},
        {"other", other, Platform::Kit::Color::white(1.0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVBoardingEdition::setCurrent(c.edition);
        QWidget parent;
        QVBoardingModalView* view = QVBoardingModalView::fromInterfaceFile(&parent);
        parent.show();
        view->resize(200, 100);
        EXPECT_EQ(view->backgroundColor(), c.colour);
        ASSERT_EQ(view->backgroundImageView() != nullptr, c.picture);
        if (!c.picture) continue;
        EXPECT_EQ(view->backgroundImageView()->geometry(), view->rect());
        EXPECT_TRUE(view->backgroundImageView()->testAttribute(Qt::WA_TransparentForMouseEvents));  // drags reach the view
    }
}

TEST_F(ModalViewTest, DraggingTenRightAndFiveDownMovesTheWindowByTenAndMinusFive) {
    auto view = std::make_unique<QVBoardingModalView>();
    QVBoardingModalView* modal = view.get();
    Platform::Kit::Window window(std::move(view));
    window.setFrame(Platform::makeRect(100, 200, 400, 300));
    window.orderFront();
    const Platform::Rect before = window.frame();
    modal->mouseDownAt({300, 300});
    modal->mouseDraggedTo({305, 302});
    EXPECT_EQ(window.frame().origin.x, before.origin.x + 5);
    modal->mouseUpAt({310, 305});
    EXPECT_EQ(window.frame().origin.x, before.origin.x + 10);
    EXPECT_EQ(window.frame().origin.y, before.origin.y - 5);
    EXPECT_EQ(window.frame().size.width, before.size.width);
    window.orderOut();
}

TEST_F(ModalViewTest, TheRetinaModalPanesStandOnIt) {
    QVBoardingEdition::setCurrent(nexelEdition());
    for (const auto& pane : std::vector<std::shared_ptr<QVBoardingViewController>>{
             QVBoardingViewController::make<JXInstallKextViewController>(), QVBoardingViewController::make<JXUnblockKextViewController>(),
             QVBoardingViewController::make<JXKextRebootViewController>(), QVBoardingViewController::make<JXEnableRetinaViewController>(),
             QVBoardingViewController::make<JXDisableRetinaViewController>()}) {
        auto* background = qobject_cast<QWidget*>(pane->view());
        ASSERT_TRUE(background);
        EXPECT_TRUE(dynamic_cast<QVBoardingModalView*>(background)) << pane->paneClassName();
    }
}
