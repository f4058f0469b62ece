/*
 * Implements the row button: its size hints come from the layout that holds its children when it
 * has one, and it paints nothing but a focus ring.
 */
#include "UI/Components/RowButton.h"

#include "UI/Components/FocusRingStyle.h"
#include "UI/Components/SystemColors.h"

#include <QLayout>
#include <QPainter>

namespace zuvo {

RowButton::RowButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

QSize RowButton::sizeHint() const
{
    // With no layout set, the plain button's hint applies.
    return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint();
}

QSize RowButton::minimumSizeHint() const
{
    return layout() ? layout()->minimumSize() : QAbstractButton::minimumSizeHint();
}

void RowButton::paintEvent(QPaintEvent*)
{
    // Without shown focus nothing is drawn; the children paint the whole row.
    if (!FocusRingStyle::showsFocus(this))
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(SystemColors::accent(palette()), 2));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
}

} // namespace zuvo
