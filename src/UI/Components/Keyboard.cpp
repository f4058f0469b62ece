#include "UI/Components/Keyboard.h"

#include "UI/Components/BottomBar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QShortcut>

#include <algorithm>
#include <utility>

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

// Escape, Return and Enter on an open pop-up (a drop-down's list, a menu) are the pop-up's alone:
// they close it or choose in it, and no shortcut of the window under it (Back, the step's main
// action) takes the key as well. A drop-down's list chooses on the key's shortcut check and closes
// before the window's shortcuts are tried, so the key is claimed for it here, ahead of that.
class PopupKeepsItsKeys final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::ShortcutOverride || !QApplication::activePopupWidget())
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter)
            event->accept();
        return false;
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

bool inFooter(const QWidget* widget, const QWidget* screen)
{
    for (const QWidget* each = widget; each && each != screen; each = each->parentWidget()) {
        if (qobject_cast<const BottomBar*>(each))
            return true;
    }
    return false;
}

// The controls of `screen` that Tab reaches, in the order it reaches them.
QList<QWidget*> tabStops(QWidget* screen)
{
    QList<QWidget*> stops;
    for (QWidget* widget = screen->nextInFocusChain(); widget && widget != screen; widget = widget->nextInFocusChain()) {
        if (screen->isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus))
            stops.append(widget);
    }
    return stops;
}

void putFooterLast(QWidget* screen)
{
    QList<QWidget*> content;
    QList<QWidget*> footer;
    for (QWidget* stop : tabStops(screen))
        (inFooter(stop, screen) ? footer : content).append(stop);
    if (content.isEmpty() || footer.isEmpty())
        return;
    QWidget* previous = content.last();
    for (QWidget* stop : footer) {
        QWidget::setTabOrder(previous, stop);
        previous = stop;
    }
}

bool isContentStop(QWidget* widget, QWidget* screen)
{
    return widget->isEnabled() && widget->isVisibleTo(screen) && !inFooter(widget, screen);
}

QWidget* firstContentStop(QWidget* screen)
{
    for (QWidget* stop : tabStops(screen)) {
        if (isContentStop(stop, screen))
            return stop;
    }
    return nullptr;
}

// Keeps the focus of one screen where a keyboard user expects it while the screen changes under
// it: controls made later join the end of the window's chain, after the footer, so the footer
// goes last again as Tab is pressed; content that arrives after the screen opened on its footer
// takes the focus, until the user moves it; and when the focused control goes with the content it
// belonged to (a choice redraws the list), the control in its place in the new content takes the
// focus, so that its ring stays.
class ScreenFocus final : public QObject {
public:
    explicit ScreenFocus(QWidget* screen)
        : QObject(screen)
        , m_screen(screen)
    {
    }

    void arrive()
    {
        putFooterLast(m_screen);
        const QWidget* focused = QApplication::focusWidget();
        if (focused && m_screen->isAncestorOf(focused))
            return;
        if (QWidget* first = firstContentStop(m_screen)) {
            first->setFocus(Qt::TabFocusReason);
            return;
        }
        for (QWidget* stop : tabStops(m_screen)) {
            if (stop->isEnabled() && stop->isVisibleTo(m_screen)) {
                stop->setFocus(Qt::TabFocusReason);
                break;
            }
        }
        m_awaitingContent = true;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_screen || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget != m_screen && !m_screen->isAncestorOf(widget))
            return false;
        switch (event->type()) {
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
                putFooterLast(m_screen);
            userMoved();
            break;
        }
        case QEvent::MouseButtonPress:
            userMoved();
            break;
        case QEvent::FocusIn:
            if (m_restoreAt >= 0 && !m_focusAfterLoss)
                m_focusAfterLoss = widget;
            break;
        case QEvent::Hide:
            noteLoss(widget);
            break;
        case QEvent::Show:
            if ((m_awaitingContent || m_restoreAt >= 0) && takesTab(widget) && !inFooter(widget, m_screen))
                settleLater();
            break;
        default:
            break;
        }
        return false;
    }

private:
    // `hidden` goes (its Hide comes before Qt moves the focus on): the focused control inside it
    // is remembered by its place among the content's controls.
    void noteLoss(QWidget* hidden)
    {
        QWidget* focused = QApplication::focusWidget();
        if (!focused || (focused != hidden && !hidden->isAncestorOf(focused)) || inFooter(focused, m_screen)
            || hidden == m_screen || m_restoreAt >= 0)
            return;
        qsizetype place = 0;
        for (QWidget* stop : tabStops(m_screen)) {
            if (stop == focused)
                break;
            const bool shown = hidden->isAncestorOf(stop) ? stop->isVisibleTo(hidden) : stop->isVisibleTo(m_screen);
            if (shown && stop->isEnabled() && !inFooter(stop, m_screen))
                ++place;
        }
        m_restoreAt = place;
        m_focusAfterLoss = nullptr;
        settleLater();
    }

    void settleLater()
    {
        if (m_settling)
            return;
        m_settling = true;
        QMetaObject::invokeMethod(this, &ScreenFocus::settle, Qt::QueuedConnection);
    }

    void settle()
    {
        m_settling = false;
        if (!m_screen || !m_screen->isVisible())
            return;
        putFooterLast(m_screen);
        QList<QWidget*> content;
        for (QWidget* stop : tabStops(m_screen)) {
            if (isContentStop(stop, m_screen))
                content.append(stop);
        }
        // New content is shown only once the event loop comes round; until then the place waits.
        if (content.isEmpty())
            return;
        QWidget* focused = QApplication::focusWidget();
        const bool focusIsOurs = !focused || !m_screen->isAncestorOf(focused) || inFooter(focused, m_screen);
        if (m_restoreAt >= 0) {
            const qsizetype restoreAt = std::exchange(m_restoreAt, -1);
            // Left alone where the screen itself put the focus since.
            if (focusIsOurs || focused == m_focusAfterLoss)
                content.at(std::min(restoreAt, content.size() - 1))->setFocus(Qt::OtherFocusReason);
            m_focusAfterLoss = nullptr;
            return;
        }
        if (m_awaitingContent && focusIsOurs) {
            m_awaitingContent = false;
            content.first()->setFocus(Qt::TabFocusReason);
        }
    }

    void userMoved()
    {
        m_awaitingContent = false;
        m_restoreAt = -1;
        m_focusAfterLoss = nullptr;
    }

    QPointer<QWidget> m_screen;
    // Nothing of the content could take the focus when the screen opened.
    bool m_awaitingContent = false;
    bool m_settling = false;
    // The place among the content's controls of the focused one that went; -1 for none.
    qsizetype m_restoreAt = -1;
    // Where Qt moved the focus when that control went.
    QPointer<QWidget> m_focusAfterLoss;
};

} // namespace

void Keyboard::installActivation()
{
    static ReturnActivates* filter = nullptr;
    if (filter || !qApp)
        return;
    filter = new ReturnActivates(qApp);
    qApp->installEventFilter(filter);
    qApp->installEventFilter(new PopupKeepsItsKeys(qApp));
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

void Keyboard::guideFocus(QWidget* screen)
{
    ScreenFocus* focus = nullptr;
    for (QObject* child : screen->children()) {
        if ((focus = dynamic_cast<ScreenFocus*>(child)))
            break;
    }
    if (!focus) {
        focus = new ScreenFocus(screen);
        qApp->installEventFilter(focus);
    }
    focus->arrive();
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
