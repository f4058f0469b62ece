#pragma once

#include "Program/ScreenTable.h"

#include <QWidget>

namespace zuvo {

class AppState;
class ContentView;
class Sessions;

// The application's one window, of a fixed size: the wizard's router on the migration's session,
// or a demonstration's while one runs; or, when the profile runs the migration unattended, only
// the managed status screen. The choice holds for the whole run, since the profile is read once.
// Closing it ends the program (closed()): its sheets close with it, each as its Cancel.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    MainWindow(AppState& appState, ScreenTable screens, QWidget* parent = nullptr);

    // Null in managed mode.
    ContentView* contentView() const { return m_contentView; }
    Sessions* sessions() const { return m_sessions; }
    QWidget* content() const { return m_content; }

Q_SIGNALS:
    // The window closed, its sheets with it: the program ends.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    Sessions* m_sessions = nullptr;
    ContentView* m_contentView = nullptr;
    QWidget* m_content = nullptr;
};

} // namespace zuvo
