// The boarding buttons' cells: sizes, state colours, the icon's place, fitting and centring, and
// goldens of every style at rest, pressed and disabled.
#include <ServerBoardingUI_v2/QVAppearanceMac.h>
#include <ServerBoardingUI_v2/QVBoardingButtons.h>

#include <KitTestSupport.h>

#include <CorvexFoundation/QVCrashReporterLog.h>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>

namespace {

const QVBoardingButtonEdition classic{}, nexel{true, false}, vireo{false, true};

QImage renderStates(const std::function<void(QPainter&, const QRectF&, QVButtonCellState)>& draw, QColor background) {
    QImage image(160, 3 * 44, QImage::Format_ARGB32);
    image.fill(background);
    QPainter painter(&image);
    const QVButtonCellState states[] = {{false, true}, {true, true}, {false, false}};
    for (int i = 0; i < 3; ++i) draw(painter, QRectF(4, 4 + i * 44, 152, 36), states[i]);
    return image;
}

}  // namespace

TEST(BoardingButtons, CellSizeByFontSize) {
    struct Case {
        double fontSize;
        double extra;
        double height;
    };
    for (const Case c : {Case{10, 40, 38}, Case{12, 14, 28}, Case{15, 40, 38}}) {
        QVBoardingLightButtonCell cell(classic);
        cell.fontSize = c.fontSize;
        const double titleWidth = QFontMetricsF(cell.font()).horizontalAdvance("Next");
        const QSizeF size = cell.cellSize("Next");
        EXPECT_DOUBLE_EQ(size.width(), titleWidth + 4 + c.extra) << c.fontSize;
        EXPECT_DOUBLE_EQ(size.height(), c.height) << c.fontSize;
    }
}

TEST(BoardingButtons, DisabledLightButtonHalvesTheFillAndDimsTheTitle) {
    QVBoardingLightButtonCell cell(classic);
    const QVButtonCellState disabled{false, false};
    EXPECT_DOUBLE_EQ(cell.fillForState({false, true})->alpha, 0.2);
    EXPECT_DOUBLE_EQ(cell.fillForState(disabled)->alpha, 0.5);
    EXPECT_DOUBLE_EQ(cell.titleColorForState(disabled).alpha, 0.3);
    EXPECT_DOUBLE_EQ(QVBoardingLightButtonCell::titleContextAlpha(disabled), 0.5);
    // Pressed: the pale fill blended a tenth of the way to opaque white.
    EXPECT_NEAR(cell.fillForState({true, true})->alpha, 0.28, 1e-9);
    QVBoardingLightButtonCell top(vireo);
    EXPECT_FALSE(top.fillForState({false, true}));
    EXPECT_EQ(top.outlineForState(disabled)->alpha, 0.5);
    EXPECT_EQ(top.fontSize, 14);
    EXPECT_EQ(QVBoardingLightButtonCell(nexel).fillForState({false, true}), QVAppearanceMac::defaultRedColor());
}

TEST(BoardingButtons, TopEditionIconSixteenPointsFromTheEdge) {
    const QRectF rect = QVBoardingLightButtonCell::imageRect(QSizeF(200, 40), QSizeF(12, 9));
    EXPECT_EQ(rect.right(), 200 - 16);
    EXPECT_EQ(rect.y(), std::ceil(20 - 4.5) + 1);
    QVBoardingLightButtonCell cell(vireo);
    cell.image = QImage(12, 9, QImage::Format_ARGB32);
    EXPECT_TRUE(cell.leftAligned());
    EXPECT_EQ(cell.titleRect(QRectF(0, 0, 200, 40)).x(), 18);
    EXPECT_EQ(cell.titleRect(QRectF(0, 0, 200, 40)).y(), std::ceil(20 - 14 + 2.0) - 2);
}

TEST(BoardingButtons, SizeToFitCentresInTheParent) {
    QWidget parent;
    parent.resize(400, 100);
    QVBoardingButtonEdition::setCurrent(classic);
    auto* button = new QVBoardingLightButton(&parent);
    button->setText("Next");
    button->setGeometry(10, 30, 50, 36);
    button->sizeToFitMinWidth(0);
    const int fitted = button->sizeHint().width();
    EXPECT_EQ(button->width(), fitted);
    EXPECT_EQ(button->x(), static_cast<int>(std::ceil(200 - fitted * 0.5)));
    EXPECT_EQ(button->y(), 30);
    EXPECT_EQ(button->height(), 36);
    button->sizeToFitMinWidth(300);
    EXPECT_EQ(button->width(), 300);
    EXPECT_EQ(button->x(), 50);
    QVBoardingButtonEdition::setCurrent(std::nullopt);
}

TEST(BoardingButtons, StyledButtonsWidenAboutTheirCentreToFitTheTitle) {
    QWidget parent;
    parent.resize(900, 500);
    for (const auto style : {QVBoardingButtonStyle::Link, QVBoardingButtonStyle::Gray, QVBoardingButtonStyle::Solid}) {
        auto* button = new QVBoardingStyledButton(style, &parent);
        button->setText("More information about connecting");
        button->setGeometry(380, 444, 60, 34);
        button->widenToFitTitle();
        const QRectF frame(button->rect());
        const double titleWidth = button->cell().titleRect(frame).width();
        EXPECT_GE(titleWidth, QFontMetricsF(button->cell().font()).horizontalAdvance(button->text()));
        EXPECT_LE(titleWidth - QFontMetricsF(button->cell().font()).horizontalAdvance(button->text()), 1.0);
        EXPECT_LE(std::abs(button->geometry().center().x() * 2 + 1 - (380 * 2 + 60)), 1);
        EXPECT_EQ(button->y(), 444);
        EXPECT_EQ(button->height(), 34);
        // A title that fits leaves the frame alone.
        button->setText("Go");
        const QRect wide = button->geometry();
        button->widenToFitTitle();
        EXPECT_EQ(button->geometry(), wide);
    }
}

TEST(BoardingButtons, LinkPressedAlphaAndGrayOutline) {
    QVBoardingStyledButtonCell link(QVBoardingButtonStyle::Link);
    EXPECT_DOUBLE_EQ(link.titleColorForState({true, true}).alpha, 0.6);
    EXPECT_EQ(link.titleColorForState({false, true}), Platform::Kit::Color::white(1));
    link.downTextColor = Platform::Kit::Color{1, 0, 0, 1};
    EXPECT_EQ(link.titleColorForState({true, true}), (Platform::Kit::Color{1, 0, 0, 1}));
    QVBoardingStyledButtonCell gray(QVBoardingButtonStyle::Gray);
    EXPECT_EQ(*gray.outlineForState({false, true}), *colorWithHexString("E0E0E0"));
    EXPECT_NEAR(gray.outlineForState({true, true})->red, (224.0 / 255) * 0.95, 1e-9);
    // The outline's pixel on the left edge, halfway down.
    const QImage image = renderStates(
        [&](QPainter& p, const QRectF& frame, QVButtonCellState s) { gray.draw(p, frame, "Gray", s); }, Qt::white);
    EXPECT_EQ(QColor(image.pixel(4, 4 + 18)), QColor(0xE0, 0xE0, 0xE0));
}

TEST(BoardingButtons, GoldensOfEveryStyle) {
    struct Case {
        const char* name;
        QVBoardingButtonEdition edition;
    };
    for (const Case c : {Case{"light-classic", classic}, Case{"light-nexel", nexel}, Case{"light-vireo", vireo}}) {
        QVBoardingLightButtonCell cell(c.edition);
        if (c.edition.quillonVireo) {
            cell.image = QImage(10, 10, QImage::Format_ARGB32);
            cell.image.fill(Qt::white);
        }
        EXPECT_MATCHES_GOLDEN(renderStates([&](QPainter& p, const QRectF& f, QVButtonCellState s) { cell.draw(p, f, "Continue", s); },
                                           QColor(120, 40, 40)),
                              std::string("button-") + c.name);
    }
    for (const auto& [name, style] : {std::pair{"solid", QVBoardingButtonStyle::Solid}, std::pair{"gray", QVBoardingButtonStyle::Gray},
                                      std::pair{"link", QVBoardingButtonStyle::Link}}) {
        QVBoardingStyledButtonCell cell(style);
        EXPECT_MATCHES_GOLDEN(renderStates([&](QPainter& p, const QRectF& f, QVButtonCellState s) { cell.draw(p, f, "Continue", s); },
                                           QColor(90, 110, 140)),
                              std::string("button-") + name);
    }
}

TEST(BoardingButtons, LinkButtonLooksLikeALink) {
    QVLinkButton link;
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(link.font().underline());
    EXPECT_EQ(link.palette().color(QPalette::ButtonText), QColor::fromHsvF(0.58f, 0.75f, 0.81f));
}

TEST(BoardingButtons, MissingFontFallsBackSilentlyToASansSerifFace) {
    const auto count = [] {
        int n = 0;
        for (const auto& line : QVCrashReporterLogLines()) n += line.find("Cannot load font") != std::string::npos;
        return n;
    };
    ASSERT_FALSE(QFontDatabase::families().contains("Gotham Rounded"));
    const QFont fallback = QVBoardingFont("Gotham Rounded Book", 12);
    EXPECT_EQ(fallback.styleHint(), QFont::SansSerif);
    EXPECT_EQ(fallback.pointSizeF(), 12);
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(QVBoardingFont("OpenSans-Semibold", 14).family(), "Open Sans");
}
