// The device's stage panes on the tablet product's dark backgrounds: white titles for its classic
// and top editions only, the configuring pane's warning white for the classic edition alone.
#include "NexelPaneTestSupport.h"

#include <ServerBoardingUI_v2/JXConfigViewController.h>
#include <ServerBoardingUI_v2/JXErrorViewController.h>
#include <ServerBoardingUI_v2/JXUnsupportedFirmwareViewController.h>

#include <QLabel>

namespace {

using EditionColoursTest = BoardingKitTest;

bool isWhite(const QWidget* widget) {
    return widget && widget->palette().color(QPalette::WindowText) == QColor(Qt::white);
}

}  // namespace

TEST_F(EditionColoursTest, WhiteTitlesForTheClassicAndTopEditionsOnly) {
    struct Case {
        const char* name;
        QVBoardingEdition edition;
        bool whiteTitles, whiteWarning;
    };
    QVBoardingEdition otherProduct;
    otherProduct.otherProduct = true;
    const Case cases[] = {
        {"display product", nexelEdition(), false, false},
        {"classic", classicEdition(), true, true},
        {"top", vireoEdition(), true, false},
        {"other tablet edition", otherProduct, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVBoardingEdition::setCurrent(c.edition);
        auto unsupported = QVBoardingViewController::make<JXUnsupportedFirmwareViewController>();
        auto error = QVBoardingViewController::make<JXErrorViewController>("The display stopped answering.");
        auto config = QVBoardingViewController::make<JXConfigViewController>();
        for (const auto& pane : {std::static_pointer_cast<QVBoardingViewController>(unsupported),
                                 std::static_pointer_cast<QVBoardingViewController>(error)}) {
            ASSERT_TRUE(pane->view());
            EXPECT_EQ(isWhite(pane->titleTextField()), c.whiteTitles) << pane->paneClassName();
            EXPECT_EQ(isWhite(pane->subtitleTextField()), c.whiteTitles) << pane->paneClassName();
        }
        ASSERT_TRUE(config->view());
        EXPECT_EQ(isWhite(config->titleTextField()), c.whiteTitles);
        ASSERT_TRUE(config->warningLabel());
        EXPECT_EQ(isWhite(config->warningLabel()), c.whiteWarning);
        config->shutdown();
    }
}
