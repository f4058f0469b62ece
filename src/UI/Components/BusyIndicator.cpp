/*
 * Draws a faint full circle with a 100-degree arc in the secondary text colour over it. A 40 ms
 * timer advances the arc by 30 degrees, one turn every 480 ms, and runs only between a show and a
 * hide event.
 */
#include "UI/Components/BusyIndicator.h"

#include "UI/Components/SystemColors.h"

#include <QPainter>

namespace zuvo {

BusyIndicator::BusyIndicator(Size size, QWidget* parent)
    : QWidget(parent)
{
    const int side = size == Size::large ? 32 : 16;
    setFixedSize(side, side);
    m_timer.setInterval(40);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void BusyIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is an eighth of the side: 4 px at the large size, 2 px at the small. The box is
    // inset by a whole pen width so the round-capped stroke stays inside the widget.
    const qreal pen = width() / 8.0;
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    painter.setPen(QPen(SystemColors::separator(palette()), pen));
    painter.drawEllipse(box);
    painter.setPen(QPen(SystemColors::text(palette(), Tone::secondary), pen, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree, counted counter-clockwise from three o'clock. Starting
    // at 90 minus m_angle with a negative span draws from the top clockwise, and growing m_angle
    // moves the arc clockwise.
    painter.drawArc(box, (90 - m_angle) * 16, -100 * 16);
}

void BusyIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void BusyIndicator::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

} // namespace zuvo
