#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace zuvo {

// The text styles of the screens, from the largest title down to the smallest caption.
enum class TextStyle {
    largeTitle,
    title,
    title2,
    title3,
    body,
    callout,
    subheadline,
    caption,
    caption2,
};

// How strongly text stands out from the window: primary for content, secondary for
// explanations, tertiary for the faintest notes.
enum class Tone {
    primary,
    secondary,
    tertiary,
};

// Fonts and labels in the screens' text styles. Sizes follow the desktop's own font, so a user
// who reads larger text gets larger screens' text too.
class Typography {
public:
    enum class Design {
        standard,
        rounded,
        monospaced,
    };

    static QFont font(TextStyle style, QFont::Weight weight = QFont::Normal, Design design = Design::standard);
    // A word-wrapping label showing `text` as plain text: names that come from the network or
    // from files are never read as markup.
    static QLabel* label(const QString& text, TextStyle style, QFont::Weight weight = QFont::Normal,
                         Tone tone = Tone::primary, QWidget* parent = nullptr);
    static void setTone(QWidget* widget, Tone tone);
    // Sets the text of `widget` in a colour that carries meaning, as SystemColors::textIn() makes
    // it read.
    static void setColor(QWidget* widget, const QColor& meaning);
    // A capsule of caption text in a colour that carries meaning, on that colour at low opacity.
    static QLabel* badge(const QString& text, const QColor& meaning, int verticalPadding);
    // Makes a wrapping label as wide as its text up to `maxWidth`, wrapping beyond, with room for
    // all its lines also where a layout centres it. Call again when the text changes.
    static void fitWidth(QLabel* label, int maxWidth);
};

} // namespace zuvo
