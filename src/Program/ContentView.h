#pragma once

#include "Program/ScreenTable.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace zuvo {

class AppState;

// The wizard's router: shows the screen of the current step, cross-fading from the previous
// one, and takes the program's name with the screen's heading (its window title) as its title.
// In a demonstration every screen carries a mark that says so.
class ContentView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kCrossFadeMilliseconds = 200;

    ContentView(AppState& appState, ScreenTable screens, QWidget* parent = nullptr);

    QWidget* currentScreen() const { return m_screen; }

private:
    void showStep();
    void showTitle();
    void placeDemonstrationMark();
    // The other computer left after the pairing: every screen up to the transfer says so.
    void showPeerDeparture();
    // The other computer does not answer in time: every screen up to the transfer says so.
    void showPeerSilence();
    void resizeEvent(QResizeEvent* event) override;

    AppState& m_appState;
    ScreenTable m_screens;
    QVBoxLayout* m_column;
    QPointer<QWidget> m_screen;
    QLabel* m_demonstrationMark;
    QPointer<QWidget> m_departureSheet;
    QPointer<QWidget> m_silenceSheet;
};

} // namespace zuvo
