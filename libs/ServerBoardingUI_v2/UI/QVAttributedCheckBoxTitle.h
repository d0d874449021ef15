#pragma once
// Check boxes re-titled with attributes: the title is drawn in its own font and colour, raised by
// a baseline offset (points, upwards), beside the style's own indicator. The box's text stays its
// title, so its size, its accessible name and the localisation of its file all see it. Main
// thread.
#include <QColor>
#include <QFont>
#include <QString>

#include <optional>

class QCheckBox;

struct QVAttributedTitle {
    QFont font;
    QColor color;
    double baselineOffset = 0;
};

// Gives the box the title with these attributes (a later call replaces them).
void QVSetAttributedCheckBoxTitle(QCheckBox* box, const QString& title, const QVAttributedTitle& attributes);
// The attributes the box draws its title with; none for a plain box.
std::optional<QVAttributedTitle> QVAttributedCheckBoxTitle(const QCheckBox* box);
