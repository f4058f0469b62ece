#include "UI/Components/FocusRingStyle.h"

#include "UI/Components/SystemColors.h"

#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>

namespace zuvo {

FocusRingStyle::FocusRingStyle(QStyle* base)
    : QProxyStyle(base)
{
}

void FocusRingStyle::install()
{
    if (!qApp || qobject_cast<FocusRingStyle*>(QApplication::style()))
        return;
    QApplication::setStyle(new FocusRingStyle(QStyleFactory::create(QApplication::style()->name())));
}

void FocusRingStyle::drawRing(QPainter& painter, const QRectF& rect, const QPalette& palette, qreal radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(SystemColors::accent(palette), 2));
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
    painter.restore();
}

void FocusRingStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const
{
    // Asked for only while the control has the focus; styles draw it faintly, and only once
    // Tab has been pressed in the window. Push buttons have a focus border of their own: a ring
    // round their label would cross its text.
    if (element == PE_FrameFocusRect && !qobject_cast<const QPushButton*>(widget)) {
        drawRing(*painter, option->rect, option->palette);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void FocusRingStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                        QPainter* painter, const QWidget* widget) const
{
    if (control != CC_ComboBox || !(option->state & State_HasFocus)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // The ring goes round the whole drop-down, not round its text inside.
    const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
    if (!combo) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    QStyleOptionComboBox plain(*combo);
    plain.state &= ~State_KeyboardFocusChange;
    QProxyStyle::drawComplexControl(control, &plain, painter, widget);
    drawRing(*painter, option->rect, option->palette);
}

} // namespace zuvo
