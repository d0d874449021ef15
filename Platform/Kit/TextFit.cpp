#include "TextFit.h"

#include <CorvexFoundation/QVLog.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <set>

namespace Platform::Kit {

namespace {

constexpr const char* alphaProperty = "qvAlpha";
constexpr const char* checkedProperty = "qvTextFitChecked";
constexpr int maximumReports = 64;
constexpr const char* outsideReason = "outside its window";
// Longer than the views' slide and fade animations.
constexpr std::chrono::milliseconds settleTime{1500};
constexpr std::size_t loggedTextLimit = 160;

// Invisible when it or a widget it lies in (below root, within its window) is hidden or at alpha 0.
bool isShown(const QWidget& widget, const QWidget* root) {
    // Like isVisibleTo(root): the root's own state does not count.
    for (const QWidget* at = &widget; at && at != root; at = at->parentWidget()) {
        if (at->isHidden()) return false;
        const QVariant alpha = at->property(alphaProperty);
        if (alpha.isValid() && alpha.toDouble() <= 0.0) return false;
        if (at->isWindow()) break;
    }
    return true;
}

QString shownText(const QWidget& widget) {
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        if (label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
            return {};
        return label->text();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) return button->text();
    return {};
}

// Why the widget's text does not fit its own frame; empty when it fits.
std::string misfit(const QWidget& widget, const QString& text) {
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        const QRect room = label->contentsRect();
        const QFontMetrics metrics(label->font());
        int width = 0;
        int height = 0;
        if (label->wordWrap()) {
            // The label's own measure (a line-height field keeps its lines' spacing in it).
            if (label->heightForWidth(label->width()) > label->height()) return "too tall";
            height = 0;
            // A single word longer than the line runs out of the label.
            for (const QString& word : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
                width = std::max(width, metrics.horizontalAdvance(word));
        } else {
            const QStringList lines = text.split('\n');
            for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
            height = metrics.height() * int(lines.size());
        }
        if (width > room.width()) return "too wide";
        if (height > room.height()) return "too tall";
        return {};
    }
    if (const auto* drawn = dynamic_cast<const DrawnTitle*>(&widget)) {
        const QSizeF needed = drawn->drawnTitleSize();
        if (needed.width() > widget.width() + 0.5) return "too wide";
        if (needed.height() > widget.height() + 0.5) return "too tall";
        return {};
    }
    if (qobject_cast<const QCheckBox*>(&widget) || qobject_cast<const QRadioButton*>(&widget)) {
        return widget.sizeHint().width() > widget.width() ? "too wide" : "";
    }
    if (qobject_cast<const QAbstractButton*>(&widget)) {
        const QFontMetrics metrics(widget.font());
        // The title keeps a few points from each edge.
        if (metrics.horizontalAdvance(text) + 8 > widget.width()) return "too wide";
        if (metrics.height() + 4 > widget.height()) return "too tall";
    }
    return {};
}

std::string escaped(const std::string& text) {
    std::string out;
    for (const unsigned char c : text.substr(0, loggedTextLimit)) {
        if (c < 0x20 || c == 0x7f) {
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > loggedTextLimit) out += "…";
    return out;
}

std::string windowName(const QWidget& window) {
    if (!window.windowTitle().isEmpty()) return window.windowTitle().toStdString();
    if (!window.objectName().isEmpty()) return window.objectName().toStdString();
    return window.metaObject()->className();
}

class TextFitWatch final : public QObject {
public:
    using QObject::QObject;
    int reports = 0;

    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && object->isWidgetType()) check(*static_cast<QWidget*>(object));
        return false;
    }

private:
    void check(QWidget& widget) {
        if (!qobject_cast<QLabel*>(&widget) && !qobject_cast<QAbstractButton*>(&widget)) return;
        const QString text = shownText(widget);
        if (text.isEmpty() || !isShown(widget, nullptr)) return;
        // Once per text and size: a repaint of the same text checks nothing new.
        const QString key = text + QChar(0) + QString::number(widget.width()) + 'x' + QString::number(widget.height());
        if (widget.property(checkedProperty).toString() == key) return;
        widget.setProperty(checkedProperty, key);
        bool outside = false;
        for (const ClippedText& clipped : clippedTextsOfWidget(widget, widget.window())) {
            if (clipped.reason == outsideReason) outside = true;
            else report(*widget.window(), clipped);
        }
        // Panes slide in and out across the window's edge: a text cut by the edge is a fault only
        // if it is still cut once the widget has come to rest (one wholly outside shows nothing).
        if (outside)
            QTimer::singleShot(settleTime, this, [this, watched = QPointer<QWidget>(&widget)] {
                if (!watched || !isShown(*watched, nullptr)) return;
                const QWidget& window = *watched->window();
                if (!QRect(watched->mapTo(&window, QPoint(0, 0)), watched->size()).intersects(window.rect())) return;
                for (const ClippedText& clipped : clippedTextsOfWidget(*watched, &window))
                    if (clipped.reason == outsideReason) report(window, clipped);
            });
    }

    void report(const QWidget& window, const ClippedText& clipped) {
        const std::string line = windowName(window) + "\n" + describe(clipped);
        if (!logged_.insert(line).second || reports >= maximumReports) return;
        ++reports;
        QVLogError("Clipped text in window \"%@\": %@", escaped(windowName(window)), escaped(describe(clipped)));
        if (reports == maximumReports) QVLogError("%@", std::string("Clipped texts: no more are logged in this run"));
    }

    std::set<std::string> logged_;
};

QPointer<TextFitWatch>& installedWatch() {
    static QPointer<TextFitWatch> watch;
    return watch;
}

}  // namespace

std::vector<ClippedText> clippedTextsOfWidget(const QWidget& widget, const QWidget* root) {
    std::vector<ClippedText> clipped;
    const QString text = shownText(widget);
    if (text.isEmpty()) return clipped;
    const std::string name = widget.objectName().toStdString();
    if (const std::string reason = misfit(widget, text); !reason.empty()) clipped.push_back({name, text.toStdString(), reason});
    if (root && &widget != root) {
        const QRect inRoot(widget.mapTo(root, QPoint(0, 0)), widget.size());
        if (!root->rect().contains(inRoot)) clipped.push_back({name, text.toStdString(), outsideReason});
    }
    return clipped;
}

std::vector<ClippedText> clippedTexts(const QWidget& root) {
    std::vector<ClippedText> clipped;
    std::vector<const QWidget*> widgets{&root};
    for (const QWidget* child : root.findChildren<QWidget*>()) widgets.push_back(child);
    for (const QWidget* widget : widgets) {
        if (!isShown(*widget, &root)) continue;
        for (ClippedText& one : clippedTextsOfWidget(*widget, &root)) clipped.push_back(std::move(one));
    }
    return clipped;
}

std::string describe(const ClippedText& clipped) {
    return clipped.widget + " (" + clipped.text + "): " + clipped.reason;
}

void installTextFitWatch() {
    if (installedWatch() || !qApp) return;
    auto* watch = new TextFitWatch(qApp);
    qApp->installEventFilter(watch);
    installedWatch() = watch;
}

int textFitWatchReports() {
    return installedWatch() ? installedWatch()->reports : 0;
}

}  // namespace Platform::Kit
