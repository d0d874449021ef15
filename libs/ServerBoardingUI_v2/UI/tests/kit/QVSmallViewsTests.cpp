// The panes' small views as they draw: the hairline's fill (a subclass's own colour), the "or"
// ring inset from its bounds, the rounded text field's frame clipped to its shape and drawn in the
// highlight colour while focused, and the toolbar colour under a dark desktop theme.
#include <ServerBoardingUI_v2/QVAppearanceMac.h>
#include <ServerBoardingUI_v2/QVCorneredTextFieldCell.h>
#include <ServerBoardingUI_v2/QVHairlineDividerView.h>
#include <ServerBoardingUI_v2/QVOrCircleView.h>

#include <KitTestSupport.h>
#include <QVTestSupport/MainLoopWait.h>

#include <QApplication>
#include <QPainter>
#include <QPalette>

namespace {

// The widget drawn over a transparent image of its size.
QImage drawn(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

struct RedDivider final : QVHairlineDividerView {
    Platform::Kit::Color color() const override { return {1, 0, 0, 1}; }
};

}  // namespace

TEST(SmallViews, HairlineFillsItsBoundsWithItsClassColour) {
    QVHairlineDividerView hairline;
    hairline.resize(3, 20);
    EXPECT_EQ(QVHairlineDividerView::defaultColor(), Platform::Kit::Color::white(0.9, 1.0));
    RedDivider red;
    red.resize(3, 20);
    const QImage plain = drawn(hairline), own = drawn(red);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(plain.pixel(x, y), qRgba(230, 230, 230, 255)) << x << "," << y;
            EXPECT_EQ(own.pixel(x, y), qRgba(255, 0, 0, 255)) << x << "," << y;
        }
}

TEST(SmallViews, OrRingIsInsetTwoPointsAndLeavesItsMiddleClear) {
    EXPECT_EQ(QVOrCircleView::ovalRect(QSizeF(48, 40)), QRectF(2, 2, 44, 36));
    QVOrCircleView ring;
    ring.resize(48, 48);
    const QImage image = drawn(ring);
    const QColor hairline = QColor::fromRgbF(0.9f, 0.9f, 0.9f);
    // On the oval (x 2 on the middle row, stroked 1 point either side), and nowhere else.
    for (const QPoint on : {QPoint(2, 24), QPoint(45, 24), QPoint(24, 2), QPoint(24, 45)}) {
        const QColor pixel = image.pixelColor(on);
        EXPECT_GT(pixel.alpha(), 100) << on.x() << "," << on.y();
        EXPECT_EQ(pixel.red(), hairline.red()) << on.x() << "," << on.y();
    }
    for (const QPoint off : {QPoint(0, 0), QPoint(47, 47), QPoint(24, 24), QPoint(8, 24), QPoint(0, 24)})
        EXPECT_EQ(qAlpha(image.pixel(off)), 0) << off.x() << "," << off.y();
    EXPECT_MATCHES_GOLDEN(image, "or-circle");
}

TEST(SmallViews, CorneredFieldDrawsItsClippedFrameAndTheFocusInTheHighlight) {
    QVCorneredTextFieldCell field;
    field.resize(160, 30);
    field.setText("192.168.1.20");
    QPalette palette = field.palette();
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(0, 90, 200));
    field.setPalette(palette);
    const QImage image = drawn(field);
    // Clear background and corners outside the rounded shape; the frame's inner half on the edges.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(159, 29)), 0);
    EXPECT_EQ(image.pixelColor(0, 15), QVCorneredTextFieldCell::frameColor());
    EXPECT_EQ(image.pixelColor(80, 0), QVCorneredTextFieldCell::frameColor());
    EXPECT_EQ(qAlpha(image.pixel(80, 2)), 0);
    EXPECT_TRUE(QVCorneredTextFieldCell::framePath(QRectF(field.rect())).contains(QPointF(80, 15)));
    EXPECT_FALSE(QVCorneredTextFieldCell::framePath(QRectF(field.rect())).contains(QPointF(0.5, 0.5)));
    EXPECT_MATCHES_GOLDEN(image, "cornered-text-field");

    QWidget window;
    auto* focused = new QVCorneredTextFieldCell(&window);
    focused->resize(160, 30);
    focused->setPalette(palette);
    window.show();
    window.activateWindow();
    focused->setFocus();
    ASSERT_TRUE(runMainLoopUntil([&] { return focused->hasFocus(); }));
    EXPECT_EQ(drawn(*focused).pixelColor(0, 15), QColor(0, 90, 200));
}

TEST(SmallViews, ActiveToolbarColourFollowsADarkTheme) {
    const QPalette saved = QApplication::palette();
    EXPECT_FALSE(QVAppearanceMac::darkAppearance());
    EXPECT_EQ(QVAppearanceMac::activeToolbarColor(), Platform::Kit::Color::white(0.86, 1.0));
    QPalette dark = saved;
    dark.setColor(QPalette::Window, QColor(0x2a, 0x2b, 0x2e));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    QApplication::setPalette(dark);
    EXPECT_TRUE(QVAppearanceMac::darkAppearance());
    const Platform::Kit::Color toolbar = QVAppearanceMac::activeToolbarColor();
    EXPECT_EQ(QColor::fromRgbF(toolbar.red, toolbar.green, toolbar.blue, toolbar.alpha), QColor(0x2a, 0x2b, 0x2e));
    QApplication::setPalette(saved);
    EXPECT_EQ(QVAppearanceMac::activeToolbarColor(), Platform::Kit::Color::white(0.86, 1.0));
}
