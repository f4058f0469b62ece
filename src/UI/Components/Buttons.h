#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QPushButton;
class QWidget;

namespace zuvo {

// The three kinds of button on the screens: the step's main action (prominent, filled with the
// accent colour), secondary actions (bordered) and quiet text actions (plain).
class Buttons {
public:
    enum class Size {
        // Caption text, for actions inside a card's rows.
        small,
        regular,
        large,
    };

    static QPushButton* prominent(const QString& text, Size size = Size::large, QWidget* parent = nullptr);
    // A main action filled with another colour than the accent, such as orange for a choice
    // that carries a risk.
    static QPushButton* tinted(const QString& text, const QColor& tint, Size size = Size::large,
                               QWidget* parent = nullptr);
    static QPushButton* bordered(const QString& text, Size size = Size::large, QWidget* parent = nullptr);
    static QPushButton* plain(const QString& text, QWidget* parent = nullptr);
    // An action that reads as a link: its text alone, in `color` (the accent when none), in
    // `font`.
    static QPushButton* link(const QString& text, const QFont& font, const QColor& color = QColor(),
                             QWidget* parent = nullptr);
    // An action shown as a small symbol alone, such as "show in the file manager"; its
    // accessible name says what it does.
    static QPushButton* symbol(const QString& symbolName, int size, const QColor& color, const QString& accessibleName,
                               QWidget* parent = nullptr);
};

} // namespace zuvo
