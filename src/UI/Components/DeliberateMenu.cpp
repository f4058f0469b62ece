#include "UI/Components/DeliberateMenu.h"

#include <QKeyEvent>
#include <QWheelEvent>

namespace zuvo {

DeliberateMenu::DeliberateMenu(QWidget* parent)
    : QComboBox(parent)
{
}

void DeliberateMenu::keyPressEvent(QKeyEvent* event)
{
    const bool alt = event->modifiers() & Qt::AltModifier;
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (alt) {
            showPopup();
            return;
        }
        break;
    // Qt opens the list on these, or leaves them to the window (Return, Escape).
    case Qt::Key_Space:
    case Qt::Key_F4:
    case Qt::Key_Select:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        QComboBox::keyPressEvent(event);
        return;
    default:
        break;
    }
    // Neither steps through the entries nor picks one by its letters; what the menu is in may
    // take the key (a scroll area scrolls).
    event->ignore();
}

void DeliberateMenu::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}

} // namespace zuvo
