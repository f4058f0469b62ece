#include "UI/Components/Divider.h"

#include "UI/Components/SystemColors.h"

#include <QPainter>

namespace zuvo {

Divider::Divider(QWidget* parent)
    : QFrame(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*)
{
    // Painted from the palette at every draw, so a theme change recolours it.
    QPainter painter(this);
    painter.fillRect(rect(), SystemColors::separator(palette()));
}

} // namespace zuvo
