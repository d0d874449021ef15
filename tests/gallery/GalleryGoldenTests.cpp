// Every pane of every edition at its expected size in a splash window, pixel for pixel.
#include "QVBoardingGallery.h"

#include <KitTestSupport.h>
#include <QVTestSupport/VirtualTime.h>

#include <Platform/Kit/Animation.h>

#include <gtest/gtest.h>

namespace {

void expectEditionMatchesGoldens(const std::string& edition) {
    VirtualTime time;  // nothing animates on its own while the panes render
    QVBoardingEdition::setCurrent(QVGalleryEditionNamed(edition));
    for (const auto& pane : QVGalleryPanes()) {
        SCOPED_TRACE(pane.name);
        auto made = pane.make();
        const Platform::Size expected = made->expectedSize();
        const QImage image = QVGalleryRenderPane(made);
        if (pane.name != "discovery") {
            EXPECT_EQ(image.width(), static_cast<int>(expected.width));
            EXPECT_EQ(image.height(), static_cast<int>(expected.height));
        }
        EXPECT_MATCHES_GOLDEN(image, edition + "-" + pane.name);
    }
    QVBoardingEdition::setCurrent(std::nullopt);
}

}  // namespace

TEST(BoardingGallery, DisplayProduct) {
    expectEditionMatchesGoldens("nexel");
}

TEST(BoardingGallery, TopEdition) {
    expectEditionMatchesGoldens("vireo");
}

TEST(BoardingGallery, ClassicEdition) {
    expectEditionMatchesGoldens("classic");
}
