#include "UI/Components/FocusRingStyle.h"

#include "UI/Components/SystemColors.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>

namespace zuvo {

FocusRingStyle::FocusRingStyle(QStyle* base)
    : QProxyStyle(base)
{
}

namespace {

const char* const kWindowFocus = "windowFocus";

// Marks the push button a window holds the focus for while another window is active, so that its
// style sheet can draw the ring its focus would.
void markWindowFocus(QWidget* widget, bool marked)
{
    if (!widget || widget->property(kWindowFocus).toBool() == marked)
        return;
    widget->setProperty(kWindowFocus, marked);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// Follows the activation of windows: the control a window keeps the focus for shows its ring
// while the window is not active, as it does while it is.
class WindowFocusMarks final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
            if (widget->isWindow() && widget->focusWidget()) {
                markWindowFocus(widget->focusWidget(), event->type() == QEvent::WindowDeactivate);
                widget->focusWidget()->update();
            }
            break;
        case QEvent::FocusIn:
            markWindowFocus(widget, false);
            break;
        case QEvent::FocusOut:
            if (static_cast<QFocusEvent*>(event)->reason() != Qt::ActiveWindowFocusReason)
                markWindowFocus(widget, false);
            break;
        default:
            break;
        }
        return false;
    }
};

// The option with the focus state of a control that shows its focus though its window is not
// active.
template<typename Option>
Option withShownFocus(const Option& option, const QWidget* widget)
{
    Option shown(option);
    if (widget && !(option.state & QStyle::State_HasFocus) && FocusRingStyle::showsFocus(widget))
        shown.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
    return shown;
}

} // namespace

void FocusRingStyle::install()
{
    if (!qApp || qobject_cast<FocusRingStyle*>(QApplication::style()))
        return;
    QApplication::setStyle(new FocusRingStyle(QStyleFactory::create(QApplication::style()->name())));
    qApp->installEventFilter(new WindowFocusMarks(qApp));
}

bool FocusRingStyle::showsFocus(const QWidget* widget)
{
    if (widget->hasFocus())
        return true;
    const QWidget* window = widget->window();
    return !window->isActiveWindow() && window->focusWidget() == widget;
}

void FocusRingStyle::focusGiven(QWidget* control)
{
    QWidget* window = control->window();
    if (window->isActiveWindow())
        return;
    for (QWidget* marked : window->findChildren<QWidget*>()) {
        if (marked != control && marked->property(kWindowFocus).toBool())
            markWindowFocus(marked, false);
    }
    markWindowFocus(control, true);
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

void FocusRingStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const
{
    if (element == CE_CheckBox || element == CE_RadioButton) {
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            const QStyleOptionButton shown = withShownFocus(*button, widget);
            QProxyStyle::drawControl(element, &shown, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void FocusRingStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                        QPainter* painter, const QWidget* widget) const
{
    if (control == CC_ComboBox && widget && !(option->state & State_HasFocus) && showsFocus(widget)) {
        if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option)) {
            const QStyleOptionComboBox shown = withShownFocus(*combo, widget);
            drawComplexControl(control, &shown, painter, widget);
            return;
        }
    }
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
