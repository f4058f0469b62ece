#include "UI/Components/Keyboard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QShortcut>

namespace zuvo {

namespace {

bool isActivationKey(const QKeyEvent& event)
{
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) && modifiers == Qt::NoModifier;
}

// Qt's buttons answer Space only, and push buttons Return only inside dialogs.
class ReturnActivates final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
            return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || !button->isEnabled() || !isActivationKey(*static_cast<QKeyEvent*>(event)))
            return false;
        // The focused button takes the key before any shortcut of its window, such as the main
        // action's.
        event->accept();
        if (event->type() == QEvent::KeyPress && !static_cast<QKeyEvent*>(event)->isAutoRepeat())
            button->click();
        return true;
    }
};

bool takesTab(const QWidget* widget)
{
    return widget->focusPolicy() & Qt::TabFocus;
}

// The controls Tab reaches in `block`, itself included, in their order in the focus chain.
QList<QWidget*> tabControls(QWidget* block)
{
    QList<QWidget*> controls;
    QWidget* widget = block;
    do {
        if (takesTab(widget))
            controls.append(widget);
        widget = widget->nextInFocusChain();
    } while (widget && widget != block && block->isAncestorOf(widget));
    return controls;
}

void clicksOn(QAbstractButton* button, const QKeySequence& keys)
{
    auto* shortcut = new QShortcut(keys, button);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, button, [button] {
        if (button->isVisible() && button->isEnabled())
            button->click();
    });
}

} // namespace

void Keyboard::installActivation()
{
    static ReturnActivates* filter = nullptr;
    if (filter || !qApp)
        return;
    filter = new ReturnActivates(qApp);
    qApp->installEventFilter(filter);
}

void Keyboard::escapeClicks(QAbstractButton* button)
{
    clicksOn(button, QKeySequence(Qt::Key_Escape));
}

void Keyboard::returnClicks(QAbstractButton* button)
{
    clicksOn(button, QKeySequence(Qt::Key_Return));
    clicksOn(button, QKeySequence(Qt::Key_Enter));
}

void Keyboard::focusFirst(QWidget* screen)
{
    const QWidget* focused = QApplication::focusWidget();
    if (focused && screen->isAncestorOf(focused))
        return;
    for (QWidget* widget = screen->nextInFocusChain(); widget && widget != screen;
         widget = widget->nextInFocusChain()) {
        if (screen->isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(screen)
            && widget->isEnabled()) {
            widget->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void Keyboard::placeInTabOrderBefore(QWidget* block, QWidget* next)
{
    const QList<QWidget*> moving = tabControls(block);
    const QList<QWidget*> following = tabControls(next);
    if (moving.isEmpty() || following.isEmpty() || block->window() != next->window())
        return;
    // The last control before `next` that stays where it is.
    QWidget* before = following.first()->previousInFocusChain();
    while (before && before != following.first()
           && (!takesTab(before) || before == block || block->isAncestorOf(before)))
        before = before->previousInFocusChain();
    if (!before || before == following.first())
        return;
    for (QWidget* control : moving) {
        QWidget::setTabOrder(before, control);
        before = control;
    }
}

} // namespace zuvo
