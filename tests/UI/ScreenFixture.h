#pragma once

#include "App/AppStateFixture.h"
#include "App/Sessions.h"
#include "Program/ContentView.h"
#include "Program/MainWindow.h"
#include "VisibleChild.h"
#include "support/RunTask.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace zuvo::test {

// The application's window on an application state built from fixtures, shown offscreen, and
// what a test needs to look at it and use it as a person would.
class ScreenFixture : public AppStateFixture {
protected:
    std::unique_ptr<AppState> state;
    std::unique_ptr<MainWindow> window;
    // What the device-management check reports, unless a test checks otherwise.
    MDMSafetyResult safety;

    void open(Options options = {})
    {
        window.reset();
        if (!options.safetyCheck)
            options.safetyCheck = [this](const QString&) { return safety; };
        state = make(options);
        show();
    }

    void open(const QByteArray& profile)
    {
        Options options;
        options.profile = profile;
        open(options);
    }

    // A window on `state`, shown and active, so that its shortcuts work.
    void show()
    {
        window = std::make_unique<MainWindow>(*state, ScreenTable::standard());
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        settle();
    }

    // Runs what the screens queued: deferred deletions, sheets opened once the window is up.
    static void settle() { spinFor(std::chrono::milliseconds(5)); }

    QWidget* screen() const { return window->contentView() ? window->contentView()->currentScreen() : nullptr; }

    // The session the window shows: the demonstration's while one runs, else `state`.
    AppState& shown() const
    {
        return window->sessions() ? window->sessions()->current() : *state;
    }
    // The demonstration's session the window shows; null while none runs.
    AppState* demo() const { return window->sessions() ? window->sessions()->demonstration() : nullptr; }
    // The demonstration the welcome's demonstration button starts.
    AppState& startDemonstration()
    {
        state->welcome().getStarted(true);
        settle();
        EXPECT_TRUE(demo());
        return *demo();
    }

    // The visible widget of that type and name in the window or one of its sheets; null when
    // there is none.
    template<typename T = QWidget>
    T* find(const QString& name) const
    {
        return test::visibleChild<T>(*window, name);
    }

    QString textOf(const QString& name) const
    {
        const QLabel* label = find<QLabel>(name);
        return label ? label->text() : QStringLiteral("<no %1>").arg(name);
    }

    // Every visible label's text, to look for a sentence on screen.
    QStringList visibleTexts() const
    {
        QStringList texts;
        for (const QLabel* label : window->findChildren<QLabel*>()) {
            if (label->isVisible() && !label->text().isEmpty())
                texts.append(label->text());
        }
        return texts;
    }

    bool shows(const QString& text) const { return visibleTexts().contains(text); }

    // Whether the category of that identifier is selected to move in the session shown.
    bool isSelected(const char* id) const
    {
        for (const DataCategory& category : shown().categoryManager().categories()) {
            if (category.id == QLatin1String(id))
                return category.isSelected;
        }
        return false;
    }

    // A click on the named visible button; false when there is none to click.
    bool click(const QString& name, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* widget = find(name);
        if (!widget)
            return false;
        QTest::mouseClick(widget, Qt::LeftButton, modifiers, widget->rect().center());
        settle();
        return true;
    }

    // Typing into the pairing screen's code field.
    void type(const QString& text)
    {
        QLineEdit* field = find<QLineEdit>(QStringLiteral("codeField"));
        ASSERT_TRUE(field);
        // One key press per character, carrying its text, so that characters outside ASCII can be
        // typed too.
        for (const QChar character : text)
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(character), Qt::NoModifier);
    }
};

} // namespace zuvo::test
