#include "QVAttributedCheckBoxTitle.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontMetricsF>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace {

constexpr const char* painterName = "qvAttributedTitle";

// Paints its box: the style's indicator, then the title with the attributes.
class TitlePainter final : public QObject {
public:
    TitlePainter(QCheckBox* box, QVAttributedTitle attributes) : QObject(box), attributes(std::move(attributes)) {
        setObjectName(QLatin1String(painterName));
    }
    QVAttributedTitle attributes;

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QCheckBox*>(watched);
        if (!box || event->type() != QEvent::Paint) return false;
        paint(*box);
        return true;
    }

private:
    void paint(QCheckBox& box) const {
        QStyleOptionButton option;
        option.initFrom(&box);
        option.iconSize = box.iconSize();
        option.icon = box.icon();
        option.text = box.text();
        if (box.isDown()) option.state |= QStyle::State_Sunken;
        switch (box.checkState()) {
        case Qt::Checked: option.state |= QStyle::State_On; break;
        case Qt::PartiallyChecked: option.state |= QStyle::State_NoChange; break;
        case Qt::Unchecked: option.state |= QStyle::State_Off; break;
        }
        QStylePainter painter(&box);
        QStyleOptionButton indicator = option;
        indicator.rect = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
        painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, indicator);

        const QRectF contents = box.style()->subElementRect(QStyle::SE_CheckBoxContents, &option, &box);
        const QFontMetricsF metrics(attributes.font);
        // Centred on the contents' middle like a plain title, then raised by the offset.
        const double baseline =
            contents.top() + (contents.height() - metrics.ascent() - metrics.descent()) / 2 + metrics.ascent() -
            attributes.baselineOffset;
        painter.setFont(attributes.font);
        painter.setPen(attributes.color);
        painter.drawText(QPointF(contents.left(), baseline), box.text());
    }
};

TitlePainter* titlePainter(const QCheckBox* box) {
    return dynamic_cast<TitlePainter*>(box->findChild<QObject*>(QLatin1String(painterName), Qt::FindDirectChildrenOnly));
}

}  // namespace

void QVSetAttributedCheckBoxTitle(QCheckBox* box, const QString& title, const QVAttributedTitle& attributes) {
    if (!box) return;
    if (TitlePainter* existing = titlePainter(box)) {
        existing->attributes = attributes;
    } else {
        box->installEventFilter(new TitlePainter(box, attributes));
    }
    // Size and layout follow the title's own font.
    box->setFont(attributes.font);
    box->setText(title);
    box->update();
}

std::optional<QVAttributedTitle> QVAttributedCheckBoxTitle(const QCheckBox* box) {
    if (!box) return std::nullopt;
    if (const TitlePainter* painter = titlePainter(box)) return painter->attributes;
    return std::nullopt;
}
