// Check boxes with attributed titles: the title's colour and font in the painted pixels, the
// baseline offset raising it, a second call replacing the attributes, and a golden.
#include <ServerBoardingUI_v2/QVAttributedCheckBoxTitle.h>
#include <ServerBoardingUI_v2/QVBoardingButtons.h>

#include <KitTestSupport.h>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QStyle>
#include <QStyleOptionButton>

namespace {

std::unique_ptr<QCheckBox> box(const QVAttributedTitle& attributes, bool checked = false) {
    auto checkBox = std::make_unique<QCheckBox>();
    QPalette palette = checkBox->palette();
    palette.setColor(QPalette::Window, Qt::white);
    checkBox->setPalette(palette);
    checkBox->setAutoFillBackground(true);
    checkBox->setChecked(checked);
    QVSetAttributedCheckBoxTitle(checkBox.get(), "Beta tests", attributes);
    checkBox->resize(checkBox->sizeHint() + QSize(0, 10));
    return checkBox;
}

// The topmost row right of the indicator holding a pixel of the colour; -1 when none.
int firstRowOfColour(const QImage& image, int fromX, QColor colour) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = fromX; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) < 40 && std::abs(pixel.green() - colour.green()) < 40 &&
                std::abs(pixel.blue() - colour.blue()) < 40)
                return y;
        }
    return -1;
}

QFont font(int size) {
    return QVBoardingFont("OpenSans-Semibold", size);
}

}  // namespace

TEST(AttributedCheckBoxTitle, TheTitleTakesItsColourAndTheOffsetRaisesIt) {
    struct Case {
        double offset;
        int raised;
    } cases[] = {{0, 0}, {2, 2}, {5, 5}};
    const int indicatorEnd = [] {
        auto plain = box({font(15), Qt::red, 0});
        QStyleOptionButton option;
        option.initFrom(plain.get());
        return plain->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, plain.get()).left();
    }();
    const int base = firstRowOfColour(renderedWidget(*box({font(15), Qt::red, 0})), indicatorEnd, Qt::red);
    ASSERT_GE(base, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        auto checkBox = box({font(15), Qt::red, c.offset});
        EXPECT_EQ(firstRowOfColour(renderedWidget(*checkBox), indicatorEnd, Qt::red), base - c.raised);
        // Nothing of the title in the plain text colour.
        EXPECT_EQ(firstRowOfColour(renderedWidget(*checkBox), indicatorEnd, Qt::black), -1);
    }
}

TEST(AttributedCheckBoxTitle, ASecondCallReplacesTheAttributes) {
    auto checkBox = box({font(15), Qt::red, 2});
    EXPECT_FALSE(QVAttributedCheckBoxTitle(nullptr));
    QCheckBox plain;
    EXPECT_FALSE(QVAttributedCheckBoxTitle(&plain));
    QVSetAttributedCheckBoxTitle(checkBox.get(), "Other", {font(12), Qt::blue, 0});
    const auto attributes = QVAttributedCheckBoxTitle(checkBox.get());
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->color, QColor(Qt::blue));
    EXPECT_EQ(attributes->baselineOffset, 0);
    EXPECT_EQ(checkBox->font().pointSizeF(), 12);
    EXPECT_EQ(checkBox->text(), "Other");
    EXPECT_EQ(checkBox->children().size(), 1u);
    const QImage image = renderedWidget(*checkBox);
    EXPECT_EQ(firstRowOfColour(image, 20, Qt::red), -1);
    EXPECT_GE(firstRowOfColour(image, 20, Qt::blue), 0);
}

TEST(AttributedCheckBoxTitle, Golden) {
    QWidget row;
    row.setAutoFillBackground(true);
    QPalette palette = row.palette();
    palette.setColor(QPalette::Window, QColor(0x2d, 0x2d, 0x32));
    row.setPalette(palette);
    auto* layout = new QHBoxLayout(&row);
    const QVAttributedTitle looks[] = {{QVBoardingFont("OpenSans-Bold", 12), QColor(255, 255, 255, 230), 2},
                                       {QVBoardingFont("OpenSans-Semibold", 15), QColor(0x55, 0x89, 0xff), 2}};
    for (const auto& look : looks)
        for (bool checked : {false, true}) {
            auto* checkBox = new QCheckBox(&row);
            checkBox->setChecked(checked);
            QVSetAttributedCheckBoxTitle(checkBox, "Don\u2019t show this again", look);
            layout->addWidget(checkBox);
        }
    row.resize(row.sizeHint());
    EXPECT_MATCHES_GOLDEN(renderedWidget(row), "checkbox-titles");
}
