/*
 * Keeps the window under a dialog from taking user input while the dialog is shown, yet lets that
 * window still be closed. The dialog's own Show and Hide events turn an application-wide event
 * filter on and off. While it runs, input to any widget or QWindow of the parent's window is
 * swallowed. A click there, or activating the window, brings the dialog forward. Closing the
 * window first closes the dialog. A dialog without a parent widget is never held.
 */
#include "UI/Components/WindowHold.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QTimer>
#include <QWindow>

namespace zuvo {

namespace {

// What a user does to a window, as opposed to what the window system tells it.
bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave:
    case QEvent::ToolTip:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

WindowHold::WindowHold(QDialog& dialog)
    : QObject(&dialog)
    , m_dialog(dialog)
    , m_window(dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr)
{
    // This filter on the dialog alone starts and stops the hold.
    m_dialog.installEventFilter(this);
}

void WindowHold::setHolding(bool holding)
{
    // A repeated call does nothing, so the application filter is installed at most once per
    // showing. Without a window there is nothing to hold.
    if (holding == m_holding || !m_window)
        return;
    m_holding = holding;
    if (holding)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool WindowHold::isOfWindow(QObject* object) const
{
    if (auto* widget = qobject_cast<QWidget*>(object))
        return widget->window() == m_window;
    if (auto* window = qobject_cast<QWindow*>(object))
        return window == m_window->windowHandle();
    return false;
}

void WindowHold::handOver()
{
    m_dialog.raise();
    m_dialog.activateWindow();
}

bool WindowHold::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_dialog) {
        if (event->type() == QEvent::Show)
            setHolding(true);
        else if (event->type() == QEvent::Hide) {
            setHolding(false);
            // The keys go back to the window, as from a modal dialog; not every window system
            // hands them over by itself.
            if (m_window && QGuiApplication::focusWindow() == m_dialog.windowHandle())
                m_window->activateWindow();
        }
        return false;
    }
    if (!m_holding || !m_window || !isOfWindow(watched))
        return false;
    const QEvent::Type type = event->type();
    if (type == QEvent::Close && watched == m_window) {
        // The dialog's close goes through its own close handling. If the dialog refuses, the
        // window's close is ignored and consumed, so the window stays open.
        if (m_dialog.close())
            return false;
        event->ignore();
        return true;
    }
    if (type == QEvent::WindowActivate && watched == m_window) {
        // Deferred to the next turn of the event loop, so the dialog is raised after the window
        // system has finished activating the window.
        QTimer::singleShot(0, &m_dialog, [this] { handOver(); });
        return false;
    }
    // Accepting and consuming the override stops the key from going on to become a shortcut of the
    // window.
    if (type == QEvent::ShortcutOverride) {
        // Taken, so that no shortcut of the window fires either.
        event->accept();
        return true;
    }
    if (!isInput(type))
        return false;
    // Only a press brings the dialog forward; all other input is simply dropped.
    if (type == QEvent::MouseButtonPress)
        handOver();
    return true;
}

} // namespace zuvo
