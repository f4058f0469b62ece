#include "UI/Components/Sheet.h"

#include "UI/Components/WindowHold.h"

#include <QEvent>
#include <QLayout>
#include <QPushButton>

#include <algorithm>

namespace zuvo {

Sheet::Sheet(int width, QWidget* parent)
    : QDialog(parent)
    , m_owner(parent ? parent->window() : nullptr)
{
    new WindowHold(*this);
    setFixedWidth(width);
    setSizeGripEnabled(false);
    if (m_owner)
        m_owner->installEventFilter(this);
}

void Sheet::open()
{
    // Not QDialog::open(), which makes the sheet window-modal.
    setResult(0);
    show();
    activateWindow();
}

void Sheet::showEvent(QShowEvent* event)
{
    fitHeight();
    centre();
    QDialog::showEvent(event);
    for (QPushButton* button : findChildren<QPushButton*>()) {
        if (button->isDefault() && button->isVisibleTo(this) && button->isEnabled()) {
            button->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
}

bool Sheet::eventFilter(QObject* watched, QEvent* event)
{
    // The window manager may place the window only after the sheet opened on it.
    if (watched == m_owner && isVisible() && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        centre();
    return QDialog::eventFilter(watched, event);
}

void Sheet::setSheetHeight(int height)
{
    m_ownHeight = true;
    setFixedHeight(height);
}

void Sheet::fitHeight()
{
    QLayout* column = layout();
    if (!column || m_ownHeight)
        return;
    column->activate();
    // A top-level window does not ask its layout for the height of wrapped text by itself: its
    // last lines would be cut off.
    const int height = column->hasHeightForWidth() ? column->totalHeightForWidth(width())
                                                   : column->totalSizeHint().height();
    setFixedHeight(std::max(height, column->totalMinimumSize().height()));
}

void Sheet::centre()
{
    if (!m_owner)
        return;
    const QRect window = m_owner->geometry();
    move(window.center() - QPoint(width() / 2, height() / 2));
}

} // namespace zuvo
