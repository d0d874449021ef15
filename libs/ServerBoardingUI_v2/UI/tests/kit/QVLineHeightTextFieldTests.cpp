// The line-height text field: lines at most the maximum apart, measured both in the layout and
// in the painted pixels; the value from the dynamic property; empty texts and rich text.
#include <ServerBoardingUI_v2/QVLineHeightTextField.h>

#include <KitTestSupport.h>

#include <QFontMetricsF>
#include <QTextLayout>

#include <cmath>

namespace {

// The first row of each run of rows holding ink (dark pixels on white).
std::vector<int> inkRunTops(const QImage& image) {
    std::vector<int> tops;
    bool inRun = false;
    for (int y = 0; y < image.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < image.width() && !ink; ++x) ink = qGray(image.pixel(x, y)) < 128;
        if (ink && !inRun) tops.push_back(y);
        inRun = ink;
    }
    return tops;
}

std::unique_ptr<QVLineHeightTextField> field(double maximum) {
    auto label = std::make_unique<QVLineHeightTextField>();
    QFont font("Open Sans");
    font.setPixelSize(30);
    label->setFont(font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
    label->setAutoFillBackground(true);
    label->setText("x\nx\nx");
    label->resize(60, 160);
    if (maximum >= 0) label->setMaximumLineHeight(maximum);
    return label;
}

double naturalLineHeight(const QFont& font) {
    QTextLayout layout("H", font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1000);
    const double height = line.height();
    layout.endLayout();
    return height;
}

}  // namespace

TEST(LineHeightTextField, LinesStandAtMostTheMaximumApart) {
    const double natural = naturalLineHeight(field(-1)->font());
    ASSERT_GT(natural, 30);
    struct Case {
        double maximum;
        double pitch;
    } cases[] = {{22, 22}, {natural - 5, natural - 5}, {60, natural}, {0, natural}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maximum);
        auto label = field(c.maximum);
        const auto rects = label->lineRects();
        ASSERT_EQ(rects.size(), 3u);
        EXPECT_NEAR(rects[1].top() - rects[0].top(), c.pitch, 1e-6);
        EXPECT_NEAR(rects[2].top() - rects[1].top(), c.pitch, 1e-6);
        // The painted lines follow the layout.
        const auto tops = inkRunTops(renderedWidget(*label));
        ASSERT_EQ(tops.size(), 3u);
        EXPECT_NEAR(tops[1] - tops[0], c.pitch, 1.0);
        EXPECT_NEAR(tops[2] - tops[1], c.pitch, 1.0);
    }
}

TEST(LineHeightTextField, TheDynamicPropertySetsTheMaximumAndTheHeightFollows) {
    auto label = field(-1);
    label->setWordWrap(true);
    const int before = label->heightForWidth(60);
    label->setProperty(QVLineHeightTextField::maximumLineHeightProperty, 20.0);
    EXPECT_EQ(label->maximumLineHeight(), 20.0);
    // Two lines at the cap, the last at its own height.
    EXPECT_EQ(label->heightForWidth(60), static_cast<int>(std::ceil(40 + naturalLineHeight(label->font()))));
    EXPECT_LT(label->heightForWidth(60), before);
    label->setProperty(QVLineHeightTextField::maximumLineHeightProperty, "not a number");
    EXPECT_EQ(label->maximumLineHeight(), 0.0);
    // A new colour keeps the cap.
    label->setMaximumLineHeight(20);
    label->setTextColor(Qt::red);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(label->lineRects().at(1).top() - label->lineRects().at(0).top(), 20.0);
}

TEST(LineHeightTextField, EmptyTextHasNoLines) {
    auto label = field(20);
    label->setText("");
    EXPECT_TRUE(label->lineRects().empty());
    label->setMaximumLineHeight(30);
    EXPECT_EQ(label->maximumLineHeight(), 30.0);
}
