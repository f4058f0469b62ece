#pragma once

#include "UI/Components/Typography.h"

#include <QFont>
#include <QLabel>
#include <QString>

namespace zuvo {

// Sentences written with light marks, **bold** and `command`, as the screens show them: a
// command in the fixed-width font and never broken across lines, the marks themselves never
// shown. Everything else is escaped, so no other text is read as markup.
class MarkedText {
public:
    static QString html(const QString& marked);
    // The words without their marks, for what reads them aloud.
    static QString plain(const QString& marked);
    // A word-wrapping label showing the marked text.
    static QLabel* label(const QString& marked, TextStyle style, QFont::Weight weight = QFont::Normal,
                         Tone tone = Tone::primary);
};

} // namespace zuvo
