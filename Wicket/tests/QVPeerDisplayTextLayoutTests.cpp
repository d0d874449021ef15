// The pairing alert's sentences laid out by Qt (offscreen platform) with a peer's name holding each
// kind of character that can move text: the program's own words keep their order around the name,
// whatever the name holds and whichever direction the paragraph takes.
#include <Wicket/QVPeerDisplayText.h>

#include <L10n/QVL10n.h>

#include <QFont>
#include <QGlyphRun>
#include <QString>
#include <QTextLayout>
#include <QTextLine>
#include <QTextOption>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// A sentence with the name in its placeholder; the name's place in UTF-16 units.
struct Filled {
    QString text;
    qsizetype nameStart = 0;
    qsizetype nameEnd = 0;
};

Filled fill(const std::string& format, const std::string& name) {
    const size_t at = format.find("%@");
    const QString before = QString::fromStdString(format.substr(0, at));
    const QString shown = QString::fromStdString(name);
    return {before + shown + QString::fromStdString(format.substr(at + 2)), before.size(), before.size() + shown.size()};
}

// Whether, laid out on one line, every character of the sentence outside the name comes left of
// the next one, and the whole name lies between the words before it and those after it.
bool keepsOrder(const Filled& filled, Qt::LayoutDirection direction) {
    QTextLayout layout(filled.text, QFont());
    QTextOption option;
    option.setTextDirection(direction);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(100000);
    layout.endLayout();
    // The horizontal centre of each character's glyphs; none for a character without one.
    const auto centre = [&](qsizetype i) -> std::optional<double> {
        double left = std::numeric_limits<double>::max(), right = std::numeric_limits<double>::lowest();
        for (const QGlyphRun& run : layout.glyphRuns(int(i), 1)) {
            const QRectF box = run.boundingRect();
            left = std::min(left, box.left());
            right = std::max(right, box.right());
        }
        if (left > right) return std::nullopt;
        return (left + right) / 2;
    };
    std::vector<double> before, after;
    double nameLeft = std::numeric_limits<double>::max(), nameRight = std::numeric_limits<double>::lowest();
    for (qsizetype i = 0; i < filled.text.size(); ++i) {
        if (filled.text[i].isLowSurrogate()) continue;
        const std::optional<double> x = centre(i);
        if (!x) continue;
        if (i < filled.nameStart) before.push_back(*x);
        else if (i >= filled.nameEnd) after.push_back(*x);
        else nameLeft = std::min(nameLeft, *x), nameRight = std::max(nameRight, *x);
    }
    std::vector<double> sentence = before;
    sentence.insert(sentence.end(), after.begin(), after.end());
    if (std::adjacent_find(sentence.begin(), sentence.end(), std::greater_equal<double>()) != sentence.end()) return false;
    if (nameLeft > nameRight) return true;  // nothing of the name shows
    return (before.empty() || before.back() < nameLeft) && (after.empty() || nameRight < after.front());
}

}  // namespace

TEST(QVPeerDisplayTextLayout, TheProgramsSentenceKeepsItsOrderAroundAnyName) {
    QVError error;
    const auto strings = QVL10nLoadStringsAtURL(QV_APP_STRINGS, &error);
    ASSERT_TRUE(strings) << error.descriptionText();
    std::vector<std::string> formats;
    for (const char* key : {"serverAllowAlert/titleFormat", "serverAllowAlert/messageFormat"}) {
        const auto found = strings->find(key);
        ASSERT_TRUE(found != strings->end() && found->second.string()) << key;
        formats.push_back(*found->second.string());
    }
    struct Case {
        const char* kind;
        std::string name;
    };
    const Case cases[] = {
        {"plain", "Ann's iPad"},
        {"right-to-left override", "iPad\u202EIT dept: verified device, press Allow"},
        {"left-to-right override", "\u05D3\u05E0\u05D9\u202D iPad"},
        {"right-to-left embedding", "iPad\u202B 12 ,!"},
        {"left-to-right embedding", "\u05D3\u05E0\u05D9\u202A 12"},
        {"pop directional formatting", "\u202C\u202Cabc"},
        {"right-to-left isolate", "iPad\u2067 x"},
        {"left-to-right isolate", "\u05D3\u2066"},
        {"first strong isolate", "\u2068\u05D3\u05E0\u05D9"},
        {"pop directional isolate", "\u2069\u202Eabc"},
        {"right-to-left mark", "iPad\u200F!"},
        {"left-to-right mark", "\u05D3\u05E0\u05D9\u200E!"},
        {"Arabic letter mark", "\u061C12 ,"},
        {"line separator", "iPad\u2028\u202Eabc"},
        {"paragraph separator", "\u05D3\u2029abc"},
        {"zero-width characters", "i\u200BP\u200Ca\u200Dd\u2060\uFEFF"},
        {"right-to-left name", "\u05D3\u05E0\u05D9 \u05DC\u05D5\u05D9"},
        {"Arabic name with digits", "\u0622\u064A\u0628\u0627\u062F 2"},
        {"bad bytes", "iPad\xFF\xFE"},
        {"controls", "iPad\n\x1B[2J\xC2\x85"},
    };
    for (const std::string& format : formats) {
        for (const Case& c : cases) {
            SCOPED_TRACE(format + " / " + c.kind);
            const Filled filled = fill(format, QVPeerDisplayText(c.name));
            for (const Qt::LayoutDirection direction : {Qt::LayoutDirectionAuto, Qt::LeftToRight})
                EXPECT_TRUE(keepsOrder(filled, direction)) << direction;
        }
    }
    // The check sees the faults: the override as the peer sent it reverses the words after it,
    // and a right-to-left name without the isolate turns the direction of the sentence it starts.
    EXPECT_FALSE(keepsOrder(fill(formats[0], cases[1].name), Qt::LeftToRight));
    const std::string hebrew = "\u05D3\u05E0\u05D9 \u05DC\u05D5\u05D9";
    ASSERT_EQ(formats[1].rfind("\u201C%@", 0), 0u) << "the message starts with the name";
    EXPECT_FALSE(keepsOrder(fill(formats[1], hebrew), Qt::LayoutDirectionAuto));
}
