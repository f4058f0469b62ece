#include "UI/Components/Keyboard.h"

#include "UI/Components/BottomBar.h"
#include "UI/Components/FocusRingStyle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <QSet>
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

void collectInLayoutOrder(QWidget* widget, QList<QWidget*>& out, QSet<const QWidget*>& seen);

void collectLayout(QLayout* layout, QList<QWidget*>& out, QSet<const QWidget*>& seen)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget())
            collectInLayoutOrder(widget, out, seen);
        else if (QLayout* inner = item->layout())
            collectLayout(inner, out, seen);
    }
}

// `widget` and the widgets inside it in the order their layouts place them, which is the order a
// reader takes them in; widgets outside any layout follow their layout's.
void collectInLayoutOrder(QWidget* widget, QList<QWidget*>& out, QSet<const QWidget*>& seen)
{
    if (widget->isWindow() && !out.isEmpty())
        return;
    if (seen.contains(widget))
        return;
    seen.insert(widget);
    out.append(widget);
    if (auto* area = qobject_cast<QScrollArea*>(widget); area && area->widget())
        collectInLayoutOrder(area->widget(), out, seen);
    if (QLayout* layout = widget->layout())
        collectLayout(layout, out, seen);
    for (QObject* child : widget->children()) {
        if (auto* inner = qobject_cast<QWidget*>(child))
            collectInLayoutOrder(inner, out, seen);
    }
}

// Tab goes through a screen's controls in the order they are laid out, the footer's (Back, the
// main action) last: controls made after the screen opened (rows that arrive, a report drawn
// again) would otherwise join the chain at its end, wherever they show.
void putInReadingOrder(QWidget* screen)
{
    QList<QWidget*> laidOut;
    QSet<const QWidget*> seen;
    collectInLayoutOrder(screen, laidOut, seen);
    QList<QWidget*> content;
    QList<QWidget*> footer;
    for (QWidget* widget : std::as_const(laidOut)) {
        if (widget != screen && takesTab(widget))
            (inFooter(widget, screen) ? footer : content).append(widget);
    }
    const QList<QWidget*> wanted = content + footer;
    if (wanted.size() < 2 || tabStops(screen) == wanted)
        return;
    for (qsizetype i = 1; i < wanted.size(); ++i)
        QWidget::setTabOrder(wanted.at(i - 1), wanted.at(i));
}

void giveFocus(QWidget* control, Qt::FocusReason reason)
{
    control->setFocus(reason);
    // A window that is not active takes it without a word; its ring shows all the same.
    FocusRingStyle::focusGiven(control);
    Keyboard::bringIntoView(control);
}

// A control that takes the focus from the keyboard or the program is scrolled into view, in
// every scroll area around it, wherever the key was pressed: Qt's own scroll areas do so only
// for a Tab that moves the focus inside them. A click shows what it clicked already.
class FocusStaysInView final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::FocusIn || !watched->isWidgetType())
            return false;
        switch (static_cast<QFocusEvent*>(event)->reason()) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
        case Qt::OtherFocusReason: {
            auto* control = static_cast<QWidget*>(watched);
            Keyboard::bringIntoView(control);
            // A control that has just appeared is placed when its layout comes round.
            QMetaObject::invokeMethod(
                control,
                [control] {
                    if (control->hasFocus())
                        Keyboard::bringIntoView(control);
                },
                Qt::QueuedConnection);
            break;
        }
        default:
            break;
        }
        return false;
    }
};

constexpr const char* kFocusOnlyByUser = "zuvoFocusOnlyByUser";

// Whether `widget` lies in an area whose controls take the focus only from the user.
bool byUserOnly(const QWidget* widget, const QWidget* screen)
{
    for (const QWidget* each = widget; each; each = each->parentWidget()) {
        if (each->property(kFocusOnlyByUser).toBool())
            return true;
        if (each == screen)
            break;
    }
    return false;
}

// A control the screen may give the focus to.
bool isContentStop(QWidget* widget, QWidget* screen)
{
    return widget->isEnabled() && widget->isVisibleTo(screen) && !inFooter(widget, screen)
        && !byUserOnly(widget, screen);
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
// it: Tab takes the controls in the order they are laid out, the footer last, again each time Tab
// is pressed, since controls made later join the end of the window's chain; content that arrives
// after the screen opened on its footer takes the focus, until the user moves it; and when the
// focused control goes with the content it belonged to (a choice redraws the list), the control in
// its place in the new content takes the focus, so that its ring stays. It goes by the window's
// own focus, so that a screen that arrives while the window is not active has its control ready
// when it is.
class ScreenFocus final : public QObject {
public:
    explicit ScreenFocus(QWidget* screen)
        : QObject(screen)
        , m_screen(screen)
    {
    }

    void arrive()
    {
        putInReadingOrder(m_screen);
        const QWidget* focused = m_screen->window()->focusWidget();
        if (focused && m_screen->isAncestorOf(focused))
            return;
        if (QWidget* first = firstContentStop(m_screen)) {
            giveFocus(first, Qt::TabFocusReason);
            return;
        }
        for (QWidget* stop : tabStops(m_screen)) {
            if (stop->isEnabled() && stop->isVisibleTo(m_screen) && !byUserOnly(stop, m_screen)) {
                giveFocus(stop, Qt::TabFocusReason);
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
                putInReadingOrder(m_screen);
            userMoved();
            break;
        }
        case QEvent::MouseButtonPress:
            userMoved();
            break;
        case QEvent::FocusIn:
            if (static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason) {
                // The window is active again: Qt gives the focus back where it was, or, where it
                // was nowhere, to the window's first control, which is not the user's choice.
                if (widget != m_focusOnLeaving && byUserOnly(widget, m_screen))
                    dropUnchosenFocus(widget);
                break;
            }
            m_focusOnLeaving = nullptr;
            if (m_restoreAt >= 0 && !m_focusAfterLoss)
                m_focusAfterLoss = widget;
            // Qt hands the focus of a control that goes to the next one, which here is not the
            // user's choice.
            if (m_leavingUserOnly && byUserOnly(widget, m_screen))
                settleLater();
            break;
        case QEvent::FocusOut:
            // Kept while another window is active, and given back to it after.
            m_focusOnLeaving =
                static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason ? widget : nullptr;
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
        QWidget* focused = m_screen->window()->focusWidget();
        if (!focused || (focused != hidden && !hidden->isAncestorOf(focused)) || inFooter(focused, m_screen)
            || hidden == m_screen)
            return;
        if (byUserOnly(focused, m_screen)) {
            m_leavingUserOnly = true;
            return;
        }
        if (m_restoreAt >= 0)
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

    // Takes the focus from `widget`, given it by no one's choice, once the event that gave it is
    // over: nothing the user did not go to is then where one key acts.
    static void dropUnchosenFocus(QWidget* widget)
    {
        QMetaObject::invokeMethod(
            widget,
            [widget] {
                if (widget->hasFocus())
                    widget->clearFocus();
            },
            Qt::QueuedConnection);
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
        if (std::exchange(m_leavingUserOnly, false)) {
            QWidget* focused = m_screen->window()->focusWidget();
            if (focused && byUserOnly(focused, m_screen))
                focused->clearFocus();
        }
        putInReadingOrder(m_screen);
        QList<QWidget*> content;
        for (QWidget* stop : tabStops(m_screen)) {
            if (isContentStop(stop, m_screen))
                content.append(stop);
        }
        // New content is shown only once the event loop comes round; until then the place waits.
        if (content.isEmpty())
            return;
        QWidget* focused = m_screen->window()->focusWidget();
        // A control hidden with its content keeps the focus of a window that is not active: the
        // user chose nothing there.
        const bool focusIsOurs =
            !focused || !focused->isVisible() || !m_screen->isAncestorOf(focused) || inFooter(focused, m_screen);
        if (m_restoreAt >= 0) {
            const qsizetype restoreAt = std::exchange(m_restoreAt, -1);
            // Left alone where the screen itself put the focus since.
            if (focusIsOurs || focused == m_focusAfterLoss)
                giveFocus(content.at(std::min(restoreAt, content.size() - 1)), Qt::OtherFocusReason);
            m_focusAfterLoss = nullptr;
            return;
        }
        if (m_awaitingContent && focusIsOurs) {
            m_awaitingContent = false;
            giveFocus(content.first(), Qt::TabFocusReason);
        }
    }

    void userMoved()
    {
        m_leavingUserOnly = false;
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
    // A control that takes the focus only from the user had it and went.
    bool m_leavingUserOnly = false;
    // The control that had the focus when another window became active; null when none had.
    QPointer<QWidget> m_focusOnLeaving;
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
    qApp->installEventFilter(new FocusStaysInView(qApp));
}

void Keyboard::focusOnlyByUser(QWidget* area)
{
    area->setProperty(kFocusOnlyByUser, true);
}

void Keyboard::bringIntoView(QWidget* widget, QWidget* alsoShown)
{
    // Innermost area first: an outer one then scrolls to where the inner one shows it.
    for (QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(parent);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(widget))
            continue;
        // Room for a focus ring round it, and a little of what lies beyond.
        constexpr int kMargin = 12;
        if (alsoShown && area->widget()->isAncestorOf(alsoShown))
            area->ensureWidgetVisible(alsoShown, kMargin, kMargin);
        area->ensureWidgetVisible(widget, kMargin, kMargin);
    }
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
