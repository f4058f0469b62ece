#pragma once

#include <QColor>
#include <QString>

class QLabel;
class QPalette;

namespace zuvo {

class Card;

// The pieces both tabs of the developer-tools sheet draw with.
class EngineeringToolsLook {
public:
    // The rounded box a section's content sits in: the controls' background, a faint outline.
    static Card* box(const QPalette& palette);
    // A byte count as the screens show file sizes; a count beyond the formatter's range shows
    // as the largest it can format.
    static QString bytes(quint64 count);
    // `label` drawn in `color` instead of its tone.
    static QLabel* tinted(QLabel* label, const QColor& color);
};

} // namespace zuvo
