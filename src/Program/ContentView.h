#pragma once

#include "Program/ScreenTable.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace zuvo {

class AppState;
class Sessions;

// The wizard's router: shows the screen of the current session's step, cross-fading from the
// previous one, and takes the program's name with the screen's heading (its window title) as its
// title. In a demonstration every screen carries a mark that says so.
class ContentView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kCrossFadeMilliseconds = 200;

    ContentView(Sessions& sessions, ScreenTable screens, QWidget* parent = nullptr);

    QWidget* currentScreen() const { return m_screen; }

private:
    // Follows the session now shown: its step, its mark and its sheets.
    void followSession();
    void showStep();
    void showTitle();
    void placeDemonstrationMark();
    // The other computer left after the pairing: every screen up to the transfer says so.
    void showPeerDeparture();
    // The other computer does not answer in time: every screen up to the transfer says so.
    void showPeerSilence();
    void resizeEvent(QResizeEvent* event) override;

    Sessions& m_sessions;
    // The session shown.
    AppState* m_appState = nullptr;
    ScreenTable m_screens;
    QVBoxLayout* m_column;
    QPointer<QWidget> m_screen;
    QLabel* m_demonstrationMark;
    QPointer<QWidget> m_departureSheet;
    QPointer<QWidget> m_silenceSheet;
};

} // namespace zuvo
