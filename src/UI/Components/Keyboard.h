#pragma once

class QAbstractButton;
class QWidget;

namespace zuvo {

// What the keyboard does on every screen and sheet beyond Qt's own: Return and Enter act like
// Space on the focused button, card or row; Escape goes back; Return without a focused button
// takes the step's main action; a new screen puts the focus on its first control; a control that
// takes the focus from the keyboard or the program is scrolled into view.
class Keyboard {
public:
    // Return and Enter click the focused enabled button, card or row anywhere in the
    // application, and Escape, Return and Enter on an open pop-up only close it or choose in it.
    // Installed once; later calls change nothing.
    static void installActivation();
    // Escape clicks `button` while it is visible and enabled in its window: Back, Cancel.
    static void escapeClicks(QAbstractButton* button);
    // Return and Enter click `button` while it is visible and enabled in its window and the
    // focus is on no other button: the step's main action.
    static void returnClicks(QAbstractButton* button);
    // Moves the controls Tab reaches in `block` (itself included) to just before those of
    // `next`, keeping their order: a block made after `next` would otherwise come after it.
    static void placeInTabOrderBefore(QWidget* block, QWidget* next);
    // A step's screen, just shown, opens with the focus on the first control of its content
    // (its footer's when it has none yet), brought into view; Tab goes through the content in the
    // order it is laid out before the footer (Back, Continue), content that arrives later takes
    // the focus until the user moves it, and the focused control of content that is redrawn hands
    // the focus to the one in its place.
    static void guideFocus(QWidget* screen);
    // The controls in `area`, itself included, take the focus only from the user (Tab, a click):
    // the screen never puts it there, neither when they appear, nor when the control that had it
    // goes, nor when the window becomes active again. For what appears while work runs, where one
    // stray Return or Space must not act (Cancel).
    static void focusOnlyByUser(QWidget* area);
    // Scrolls the scroll areas around `widget` so that it shows, and `alsoShown` with it where
    // both fit; the latter wins where they do not.
    static void bringIntoView(QWidget* widget, QWidget* alsoShown = nullptr);
};

} // namespace zuvo
