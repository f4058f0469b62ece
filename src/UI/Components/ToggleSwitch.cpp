/*
 * Paints a checkable button as a rounded track with a white knob on top. The constructor makes it
 * checkable, focusable by keyboard and fixed at the size sizeHint() reports. paintEvent() draws
 * the track inside a margin kept free for the focus ring, then the ring when FocusRingStyle asks
 * for it, then the knob.
 */
#include "UI/Components/ToggleSwitch.h"

#include "UI/Components/FocusRingStyle.h"
#include "UI/Components/SystemColors.h"

#include <QPainter>
#include <QPainterPath>

namespace zuvo {

ToggleSwitch::ToggleSwitch(QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const
{
    return {kWidth, kHeight};
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    // Room around the track for the focus ring, which the accent fill of a switch that is on would hide.
    const QRectF track = QRectF(rect()).adjusted(kRingRoom, kRingRoom, -kRingRoom, -kRingRoom);
    // Half the height makes both ends full semicircles: at the hinted 24 high, less 3 on each
    // side, the track is 18 high with radius 9.
    const qreal radius = track.height() / 2;
    QColor fill = isChecked() ? SystemColors::accent(colours) : SystemColors::separator(colours).darker(120);
    // A disabled switch fades either fill, on or off, to 40% opacity.
    if (!isEnabled())
        fill = SystemColors::withOpacity(fill, 0.4);
    QPainterPath path;
    path.addRoundedRect(track, radius, radius);
    painter.fillPath(path, fill);
    if (FocusRingStyle::showsFocus(this))
        FocusRingStyle::drawRing(painter, rect(), colours, rect().height() / 2.0);

    // The knob is 3 smaller than the track, leaving 1.5 above and below. At the hinted size it is
    // 15 across. On, it starts at 33 - 1.5 - 15 = 16.5, since the track runs from x 3 to 33. Off,
    // it starts at 4.5.
    const qreal knob = track.height() - 3;
    const qreal x = isChecked() ? track.right() - 1.5 - knob : track.left() + 1.5;
    painter.setPen(QPen(SystemColors::separator(colours), 0.5));
    painter.setBrush(QColor(Qt::white));
    painter.drawEllipse(QRectF(x, track.top() + 1.5, knob, knob));
}

} // namespace zuvo
