#pragma once

#include "support/RunTask.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace zuvo::test {

// A person at one window who uses the keyboard alone: keys go to whatever has the focus in the
// window, or in its sheet while one is open.
class KeyboardUser {
public:
    explicit KeyboardUser(std::function<QWidget*()> window)
        : m_window(std::move(window))
    {
    }

    // The window that takes the keys: an open pop-up (a drop-down's list), else its open sheet,
    // else the window.
    QWidget* keyWindow() const
    {
        if (QWidget* popup = QApplication::activePopupWidget())
            return popup;
        QWidget* window = m_window();
        for (QDialog* sheet : window->findChildren<QDialog*>()) {
            if (sheet->isVisible())
                return sheet;
        }
        return window;
    }

    QWidget* focus() const { return keyWindow()->focusWidget(); }

    void press(Qt::Key key)
    {
        QWidget* target = keyWindow();
        if (!QApplication::activePopupWidget() && QApplication::activeWindow() != target) {
            target->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(target));
        }
        QTest::keyClick(target->focusWidget() ? target->focusWidget() : target, key);
        spinFor(std::chrono::milliseconds(5));
    }

    void type(const QString& text)
    {
        QWidget* target = keyWindow();
        QTest::keyClicks(target->focusWidget() ? target->focusWidget() : target, text);
        spinFor(std::chrono::milliseconds(5));
    }

    // Presses Tab until the focus is on a visible, enabled widget that `wanted` accepts; false
    // when none comes within a long round of the window.
    bool tabTo(const std::function<bool(const QWidget&)>& wanted)
    {
        for (int presses = 0; presses < 150; ++presses) {
            const QWidget* focused = focus();
            if (focused && focused->hasFocus() && focused->isVisible() && focused->isEnabled() && wanted(*focused))
                return true;
            press(Qt::Key_Tab);
        }
        return false;
    }

    bool tabTo(const char* name)
    {
        return tabTo([&](const QWidget& widget) { return widget.objectName() == QLatin1String(name); });
    }

    // Tabs to the named control and presses Return on it.
    bool activate(const char* name)
    {
        if (!tabTo(name))
            return false;
        press(Qt::Key_Return);
        return true;
    }

private:
    std::function<QWidget*()> m_window;
};

} // namespace zuvo::test
