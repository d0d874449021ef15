// Texts that do not fit their fields: the measure, and the watch that logs each one once.
#include <CorvexFoundation/QVCrashReporterLog.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Kit/TextFit.h>

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace Platform::Kit;

// Draws its title in a font of its own, twice the widget's size.
class SelfDrawnButton final : public QAbstractButton, public DrawnTitle {
public:
    using QAbstractButton::QAbstractButton;
    QSizeF drawnTitleSize() const override {
        QFont big = font();
        big.setPointSizeF(font().pointSizeF() * 2);
        return {QFontMetricsF(big).horizontalAdvance(text()) + 4, QFontMetricsF(big).height() + 4};
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawText(rect(), text()); }
};

int logLinesContaining(const std::string& text) {
    int found = 0;
    for (const std::string& line : QVCrashReporterLogLines())
        if (line.find(text) != std::string::npos) ++found;
    return found;
}

}  // namespace

TEST(TextFit, TitlesTooSmallForTheirLinesAndButtonsTooSmallForTheirTitles) {
    // A title as a plug stage once had it: two lines of 20 points bold in 50 points.
    QWidget pane;
    pane.resize(500, 500);
    auto* title = new QLabel("Plug in your Nexel View display", &pane);
    title->setObjectName("titleTextField");
    title->setFont(QFont("Open Sans", 20, QFont::Bold));
    title->setWordWrap(true);
    title->setGeometry(50, 80, 400, 50);
    ASSERT_EQ(clippedTexts(pane).size(), 1u);
    EXPECT_EQ(clippedTexts(pane)[0], (ClippedText{"titleTextField", "Plug in your Nexel View display", "too tall"}));
    title->setGeometry(50, 80, 400, 80);
    EXPECT_TRUE(clippedTexts(pane).empty());
    // One line, cut at the side.
    title->setWordWrap(false);
    ASSERT_EQ(clippedTexts(pane).size(), 1u);
    EXPECT_EQ(clippedTexts(pane)[0].reason, "too wide");
    // Out of its window.
    title->setWordWrap(true);
    title->setGeometry(300, 80, 400, 80);
    ASSERT_EQ(clippedTexts(pane).size(), 1u);
    EXPECT_EQ(clippedTexts(pane)[0].reason, "outside its window");
    // A button whose title touches its edges.
    title->hide();
    auto* button = new QPushButton("Connect manually", &pane);
    button->setFont(QFont("Open Sans", 11));
    button->setGeometry(10, 10, 180, 16);
    EXPECT_EQ(clippedTexts(pane).size(), 1u);
    button->setGeometry(10, 10, 180, 28);
    EXPECT_TRUE(clippedTexts(pane).empty());
    // At alpha 0 nothing shows.
    button->setGeometry(10, 10, 180, 16);
    button->setProperty("qvAlpha", 0.0);
    EXPECT_TRUE(clippedTexts(pane).empty());
    button->hide();
    // A widget that draws its title in its own font is measured in that font.
    auto* drawn = new SelfDrawnButton(&pane);
    drawn->setText("No support address is set");
    drawn->setFont(QFont("Open Sans", 11));
    drawn->setGeometry(10, 10, QFontMetrics(drawn->font()).horizontalAdvance(drawn->text()) + 20, 60);
    EXPECT_EQ(clippedTexts(pane).size(), 1u);
    drawn->resize(static_cast<int>(drawn->drawnTitleSize().width()) + 1, 60);
    EXPECT_TRUE(clippedTexts(pane).empty());
}

TEST(TextFit, TheWatchLogsEachClippedTextOnceWhenItIsDrawn) {
    installTextFitWatch();
    QWidget window;
    window.setWindowTitle("Fit check window");
    window.resize(300, 100);
    auto* label = new QLabel("A line that fits", &window);
    label->setObjectName("statusLabel");
    label->setGeometry(10, 10, 280, 30);
    window.show();
    const auto drawn = [&] {
        window.repaint();
        QApplication::processEvents();
    };
    drawn();
    const int before = textFitWatchReports();
    EXPECT_EQ(logLinesContaining("Fit check window"), 0);
    // Its text changes to one that does not fit: one Error line naming window and text.
    label->setText("A much longer line that the label has no room for at all, however it is drawn");
    drawn();
    EXPECT_EQ(textFitWatchReports(), before + 1);
    EXPECT_EQ(logLinesContaining("Clipped text in window \"Fit check window\": statusLabel (A much longer line"), 1);
    // Drawn again and again, and shown again: still one.
    drawn();
    window.hide();
    window.show();
    drawn();
    EXPECT_EQ(textFitWatchReports(), before + 1);
    // Given the room, then another text that does not fit: a second line.
    label->setText("Fits now");
    drawn();
    label->setText("Another line far too long for the label to show in its thirty points of height, and wide");
    drawn();
    EXPECT_EQ(textFitWatchReports(), before + 2);
}

TEST(TextFit, TheWatchReportsATextCutByTheWindowsEdgeOnlyOnceItHasComeToRest) {
    installTextFitWatch();
    QWidget window;
    window.setWindowTitle("Edge check window");
    window.resize(300, 100);
    auto* sliding = new QLabel("Slides in", &window);
    sliding->setObjectName("slidingLabel");
    auto* resting = new QLabel("Rests across the edge", &window);
    resting->setObjectName("restingLabel");
    // Both drawn while cut by the right edge; one then slides on into the window.
    sliding->setGeometry(250, 10, 150, 30);
    resting->setGeometry(250, 50, 150, 30);
    window.show();
    window.repaint();
    QApplication::processEvents();
    sliding->move(10, 10);
    const auto settled = [] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end && logLinesContaining("Edge check window") == 0)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
    };
    settled();
    EXPECT_EQ(logLinesContaining("Clipped text in window \"Edge check window\": restingLabel (Rests across the edge): outside its window"), 1);
    EXPECT_EQ(logLinesContaining("slidingLabel"), 0);
}
