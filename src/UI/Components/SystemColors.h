#pragma once

#include "UI/Components/Typography.h"

#include <QColor>
#include <QList>
#include <QPalette>

namespace zuvo {

// The few colours that carry meaning on the screens (a warning is orange, an error red, a good
// state green), and the shades of the palette that the screens draw with. Everything else comes
// from the palette, so a dark theme still reads.
class SystemColors {
public:
    static QColor orange();
    static QColor green();
    static QColor red();
    static QColor blue();

    // `color` with the given opacity.
    static QColor withOpacity(QColor color, double opacity);

    // The palette's highlight, lightened or darkened as far as it takes to stand out at three to
    // one from the window and the controls it marks: a dark theme's highlight can be too dark to
    // find there.
    static QColor accent(const QPalette& palette);
    // The ring round a focused control filled with `fill`: it stands out from the fill inside it
    // and from the window outside.
    static QColor ringAround(const QColor& fill, const QPalette& palette);
    // The palette's text in `tone`, faded no further than small text still reads as declared
    // (kDeclaredTextContrast) on the window and on lists, also on boxes tinted with a colour that
    // carries meaning.
    static QColor text(const QPalette& palette, Tone tone);
    // Text in a colour that carries meaning (orange for what needs attention, ...), made lighter
    // or darker as far as it takes for small text to read as declared on the window, on lists,
    // on buttons and on boxes filled with the same colour at low opacity.
    static QColor textIn(const QColor& meaning, const QPalette& palette);

    // The fill of a control filled with a colour (a main action's accent, the orange of a choice
    // that carries a risk) and the words on it.
    struct Filled {
        QColor fill;
        QColor words;
    };
    // The palette's words for a highlight where they read on `fill`, else black or white; the
    // fill made lighter or darker, no more than it takes for the words to read as small text is
    // declared, and kept as far apart from the window as it was, up to three to one.
    static Filled filled(const QColor& fill, const QPalette& palette);

    static QColor separator(const QPalette& palette);
    // The background of controls and of lists on the window.
    static QColor controlBackground(const QPalette& palette);

    // The contrast of two opaque colours as the accessibility guidelines measure it, from 1 to 21.
    static double contrast(const QColor& a, const QColor& b);
    // `top` laid over `bottom`, as the screen shows it.
    static QColor over(const QColor& top, const QColor& bottom);
    // `color` made lighter or darker, no more than it takes, to stand out at `ratio` from every one
    // of `backgrounds`; as near as it comes where it cannot.
    static QColor standingOut(const QColor& color, const QList<QColor>& backgrounds, double ratio = 3.0);

    // What small text needs against its background, as the accessibility guidelines have it, and
    // large text (24 pixels, or 19 in bold).
    static constexpr double kTextContrast = 4.5;
    static constexpr double kLargeTextContrast = 3.0;
    // What small text is declared at: a thin or smoothed font draws few of its letters' pixels
    // in their full colour, so what it shows of them falls up to a seventh short of it.
    static constexpr double kDeclaredTextContrast = kTextContrast * 1.2;
    // The most a status box is filled with its colour.
    static constexpr double kTintOpacity = 0.12;
};

} // namespace zuvo
