/*
 * Draws a one-pixel separator that layouts stretch only sideways, its leading inset left blank.
 */
#include "UI/Components/Divider.h"

#include "UI/Components/SystemColors.h"

#include <QPainter>

namespace zuvo {

Divider::Divider(int leadingInset, QWidget* parent)
    : QWidget(parent)
    , m_leadingInset(leadingInset)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Width 300, inset 40: the line covers x 40 to 299.
    painter.fillRect(QRect(m_leadingInset, 0, width() - m_leadingInset, 1), SystemColors::separator(palette()));
}

} // namespace zuvo
