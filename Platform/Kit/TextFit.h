#pragma once
// Texts that do not fit their fields, measured with the fonts they are drawn in: a label's lines
// (wrapped to its width) wider or taller than its contents, a button's title wider or taller than
// the button leaves room for, a text reaching out of its window. Hidden widgets and widgets at
// alpha 0 (the "qvAlpha" property of the view animations) are passed over.
//
// The watch checks, once installed, every label and button as it is drawn with a new text or
// size, and logs each clipped text once at Error level with its window and text (a clipped text
// is a fault), at most a bounded number of lines per run. Main thread only.
#include <QSizeF>

#include <string>
#include <vector>

class QWidget;

namespace Platform::Kit {

// A widget that draws its title itself, in a font of its own, says how much room the title needs.
class DrawnTitle {
public:
    virtual ~DrawnTitle() = default;
    virtual QSizeF drawnTitleSize() const = 0;
};

struct ClippedText {
    std::string widget;  // object name
    std::string text;
    std::string reason;  // "too wide", "too tall", "outside its window"

    bool operator==(const ClippedText&) const = default;
};

// The clipped texts of one widget, measured against its own frame and, when given, against root.
std::vector<ClippedText> clippedTextsOfWidget(const QWidget& widget, const QWidget* root = nullptr);
// The clipped texts of root and every widget under it shown with it.
std::vector<ClippedText> clippedTexts(const QWidget& root);
// "name (text): reason", for test messages and the log.
std::string describe(const ClippedText& clipped);

// Installs the watch on the application (once; later calls do nothing).
void installTextFitWatch();
// How many clipped texts the watch logged so far.
int textFitWatchReports();

}  // namespace Platform::Kit
