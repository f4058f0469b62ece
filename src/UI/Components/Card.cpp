/*
 * Paints a rounded rectangle with an optional fill and an optional outline. Each setter stores its
 * value and schedules a repaint.
 */
#include "UI/Components/Card.h"

#include <QPainter>
#include <QPainterPath>

namespace zuvo {

Card::Card(QWidget* parent)
    : QWidget(parent)
{
}

void Card::setFill(const QColor& fill)
{
    m_fill = fill;
    update();
}

void Card::setStroke(const QColor& stroke, qreal width)
{
    m_stroke = stroke;
    m_strokeWidth = width;
    update();
}

void Card::setRadius(qreal radius)
{
    m_radius = radius;
    update();
}

void Card::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The path is inset by half the stroke width so a stroke centred on it stays wholly inside the
    // widget. With no stroke, the path covers the full rect.
    const qreal inset = m_strokeWidth / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(box, m_radius, m_radius);
    // An invalid colour, the default for both fill and stroke, skips that layer; a zero stroke
    // width also skips the outline.
    if (m_fill.isValid())
        painter.fillPath(path, m_fill);
    if (m_stroke.isValid() && m_strokeWidth > 0)
        painter.strokePath(path, QPen(m_stroke, m_strokeWidth));
}

} // namespace zuvo
