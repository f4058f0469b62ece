/*
 * Builds each kind of push button from a shared base (font, minimum height, pointing cursor) plus
 * a style sheet whose colours are computed from the button's palette at creation. Prominent and
 * tinted buttons share one filled sheet and differ only in the fill colour; link and symbol
 * buttons share a frameless sheet. Every sheet turns the native focus outline off and marks focus
 * by its border, matching both :focus and a true windowFocus property.
 */
#include "UI/Components/Buttons.h"

#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"

#include <QPushButton>

namespace zuvo {

namespace {

// Minimum heights in pixels. The trailing 28 covers a value outside the enumerators, treating it
// like regular.
int heightFor(Buttons::Size size)
{
    switch (size) {
    case Buttons::Size::small:
        return 22;
    case Buttons::Size::regular:
        return 28;
    case Buttons::Size::large:
        return 34;
    }
    return 28;
}

QString paddingFor(const QPushButton* button)
{
    // makeButton sets the compact property only for the small size, which gets the tight padding.
    // A button without the property reads as false and gets the wide padding.
    return button->property("compact").toBool() ? QStringLiteral("2px 10px") : QStringLiteral("4px 18px");
}

QString rgba(const QColor& color)
{
    // Style sheets need each colour spelled out. Alpha goes in as a 0–1 fraction with three
    // decimals, so half-transparent black (alpha 128) becomes rgba(0, 0, 0, 0.502).
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'f', 3);
}

QPushButton* makeButton(const QString& text, Buttons::Size size, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    // Only the small size is compact, with caption text and tight padding. Regular and large both
    // use medium-weight body text and differ only in minimum height.
    const bool compact = size == Buttons::Size::small;
    button->setProperty("compact", compact);
    button->setFont(compact ? Typography::font(TextStyle::caption) : Typography::font(TextStyle::body, QFont::Medium));
    button->setMinimumHeight(heightFor(size));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The focus shows as a ring at the fill's edge that stands out from the fill and from the window
// round it: a darker edge of the fill's own colour is too faint to find on a screen, and a light
// one is lost on a light window. The words read on the fill, as small text does.
void styleProminent(QPushButton* button, const QColor& fill)
{
    const QPalette& palette = button->palette();
    const SystemColors::Filled filled = SystemColors::filled(fill, palette);
    // The multi-argument arg fills the placeholders in order: %1 fill, %2 words, %3 hover
    // (lighter(110)), %4 pressed (darker(125)), %5 disabled fill at 35%, %6 disabled words at 80%,
    // %7 padding, %8 focus ring.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %1; border-radius: 7px;"
                       " padding: %7; outline: none; }"
                       "QPushButton:hover { background: %3; border-color: %3; }"
                       "QPushButton:pressed { background: %4; border-color: %4; }"
                       "QPushButton:focus, QPushButton[windowFocus=\"true\"] { border: 2px solid %8; }"
                       "QPushButton:disabled { background: %5; border-color: %5; color: %6; }")
            .arg(rgba(filled.fill), rgba(filled.words), rgba(filled.fill.lighter(110)),
                 rgba(filled.fill.darker(125)), rgba(SystemColors::withOpacity(filled.fill, 0.35)),
                 rgba(SystemColors::withOpacity(filled.words, 0.8)), paddingFor(button),
                 rgba(SystemColors::ringAround(filled.fill, palette))));
}

// Frameless buttons keep a transparent frame, so the focus frame takes no room of its own.
// Every kind shows its focus by its frame alone: the style sheet's own focus outline would lay a
// tint of the highlight under the words.
QString framelessStyle(const QColor& text, const QColor& focus, const char* padding)
{
    // The 1 px transparent border is present in every state, so focus changes only its colour and
    // the text never shifts.
    return QStringLiteral("QPushButton { border: 1px solid transparent; border-radius: 3px; padding: %1;"
                          " text-align: left; color: %2; background: transparent; outline: none; }"
                          "QPushButton:focus, QPushButton[windowFocus=\"true\"] { border-color: %3; }")
        .arg(QLatin1String(padding), rgba(text), rgba(focus));
}

} // namespace

QPushButton* Buttons::prominent(const QString& text, Size size, QWidget* parent)
{
    QPushButton* button = makeButton(text, size, parent);
    styleProminent(button, SystemColors::accent(button->palette()));
    return button;
}

QPushButton* Buttons::tinted(const QString& text, const QColor& tint, Size size, QWidget* parent)
{
    QPushButton* button = makeButton(text, size, parent);
    styleProminent(button, tint);
    return button;
}

QPushButton* Buttons::bordered(const QString& text, Size size, QWidget* parent)
{
    QPushButton* button = makeButton(text, size, parent);
    const QPalette& palette = button->palette();
    // Here the frame is window text at 22% opacity and the focus border is the accent; hover and
    // pressed change only the background.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 7px;"
                       " padding: %8; outline: none; }"
                       "QPushButton:hover { background: %4; }"
                       "QPushButton:pressed { background: %5; }"
                       "QPushButton:focus, QPushButton[windowFocus=\"true\"] { border: 2px solid %6; }"
                       "QPushButton:disabled { color: %7; }")
            .arg(rgba(palette.color(QPalette::Button)), rgba(palette.color(QPalette::ButtonText)),
                 rgba(SystemColors::withOpacity(palette.color(QPalette::WindowText), 0.22)),
                 rgba(palette.color(QPalette::Button).lighter(104)), rgba(palette.color(QPalette::Button).darker(110)),
                 rgba(SystemColors::accent(palette)), rgba(SystemColors::text(palette, Tone::tertiary)),
                 paddingFor(button)));
    return button;
}

QPushButton* Buttons::plain(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFont(Typography::font(TextStyle::callout));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    const QPalette& palette = button->palette();
    // The focus is a ring, as on every other control; an underline alone is easily missed.
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: 1px solid transparent;"
                                         " border-radius: 4px; color: %1; padding: 3px 7px; outline: none; }"
                                         "QPushButton:hover { color: %2; }"
                                         "QPushButton:focus, QPushButton[windowFocus=\"true\"] {"
                                         " border-color: %3; }")
                              .arg(rgba(SystemColors::text(palette, Tone::secondary)),
                                   rgba(palette.color(QPalette::WindowText)), rgba(SystemColors::accent(palette))));
    return button;
}

QPushButton* Buttons::link(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(font);
    const QColor accent = SystemColors::accent(button->palette());
    // An invalid color, the default, falls back to the accent. textIn derives the letter colour
    // from that base against the palette, while the focus border stays the plain accent.
    const QColor letters = SystemColors::textIn(color.isValid() ? color : accent, button->palette());
    button->setStyleSheet(framelessStyle(letters, accent, "0px 1px"));
    return button;
}

QPushButton* Buttons::symbol(const QString& symbolName, int size, const QColor& color, const QString& accessibleName,
                             QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // The accessible name doubles as the tooltip, the only text this button carries.
    button->setAccessibleName(accessibleName);
    button->setToolTip(accessibleName);
    // The symbol is rendered once at the button's device pixel ratio at the time of creation, and
    // the icon area is set to the same size in points.
    button->setIcon(QIcon(SymbolIcon::pixmap(symbolName, size, color, button->devicePixelRatioF())));
    button->setIconSize(QSize(size, size));
    button->setStyleSheet(framelessStyle(color, SystemColors::accent(button->palette()), "1px"));
    return button;
}

} // namespace zuvo
