#include "Program/ContentView.h"

#include "App/AppState.h"
#include "App/Sessions.h"
#include "UI/Components/Keyboard.h"
#include "UI/Components/PeerDepartureSheet.h"
#include "UI/Components/PeerSilenceSheet.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include <utility>

namespace zuvo {

ContentView::ContentView(Sessions& sessions, ScreenTable screens, QWidget* parent)
    : QWidget(parent)
    , m_sessions(sessions)
    , m_screens(std::move(screens))
    , m_column(new QVBoxLayout(this))
    , m_demonstrationMark(new QLabel(tr("Demonstration"), this))
{
    setObjectName(QStringLiteral("contentView"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // Over the screens, outside their layouts, so that no screen gives up room for it.
    m_demonstrationMark->setObjectName(QStringLiteral("demonstrationMark"));
    m_demonstrationMark->setFont(Typography::font(TextStyle::caption, QFont::DemiBold));
    m_demonstrationMark->setContentsMargins(8, 2, 8, 2);
    m_demonstrationMark->setAutoFillBackground(true);
    QPalette mark = m_demonstrationMark->palette();
    // Orange as deep as white small print needs on it.
    mark.setColor(QPalette::Window, SystemColors::standingOut(SystemColors::orange(), {QColor(Qt::white)},
                                                              SystemColors::kDeclaredTextContrast));
    mark.setColor(QPalette::WindowText, Qt::white);
    m_demonstrationMark->setPalette(mark);
    connect(&m_sessions, &Sessions::currentChanged, this, &ContentView::followSession);
    followSession();
}

void ContentView::followSession()
{
    if (m_appState) {
        QObject::disconnect(m_appState, nullptr, this, nullptr);
        // The sheets of the session no longer shown go with it.
        for (QPointer<QWidget>* sheet : {&m_departureSheet, &m_silenceSheet}) {
            if (QWidget* gone = std::exchange(*sheet, nullptr)) {
                QObject::disconnect(gone, nullptr, nullptr, nullptr);
                gone->hide();
                gone->deleteLater();
            }
        }
    }
    m_appState = &m_sessions.current();
    connect(m_appState, &AppState::currentStepChanged, this, &ContentView::showStep);
    connect(m_appState, &AppState::peerDepartureChanged, this, &ContentView::showPeerDeparture);
    connect(m_appState, &AppState::peerDepartureChanged, this, &ContentView::showPeerSilence);
    connect(m_appState, &AppState::peerAnswerOverdueChanged, this, &ContentView::showPeerSilence);
    showStep();
    showPeerDeparture();
    showPeerSilence();
}

void ContentView::showPeerSilence()
{
    // A departure says more than a silence.
    if (!m_appState->peerAnswerOverdue() || m_appState->peerDeparture()) {
        // Answered, or over: its buttons start nothing more.
        if (QWidget* sheet = std::exchange(m_silenceSheet, nullptr)) {
            QObject::disconnect(sheet, nullptr, nullptr, nullptr);
            sheet->hide();
            sheet->deleteLater();
        }
        return;
    }
    if (m_silenceSheet)
        return;
    auto* sheet = new PeerSilenceSheet(m_appState->pairing(), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_silenceSheet = sheet;
    sheet->open();
}

void ContentView::showPeerDeparture()
{
    const std::optional<ConnectionError>& why = m_appState->peerDeparture();
    if (!why) {
        // Gone with the migration it belonged to; its buttons start nothing more.
        if (m_departureSheet) {
            QObject::disconnect(m_departureSheet, nullptr, nullptr, nullptr);
            m_departureSheet->hide();
            m_departureSheet->deleteLater();
        }
        return;
    }
    if (m_departureSheet)
        return;
    auto* sheet = new PeerDepartureSheet(*why, m_appState->pairing(), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_departureSheet = sheet;
    sheet->open();
}

void ContentView::placeDemonstrationMark()
{
    m_demonstrationMark->setVisible(m_appState->isDemonstration());
    m_demonstrationMark->adjustSize();
    m_demonstrationMark->move(width() - m_demonstrationMark->width() - 12, 12);
    m_demonstrationMark->raise();
}

void ContentView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeDemonstrationMark();
}

void ContentView::showTitle()
{
    // The task switcher lists the program by this; a screen without a heading of its own gives
    // its step's name.
    const QString program = QStringLiteral("zuvo");
    const MigrationStep step = m_appState->currentStep();
    QString heading = m_screen ? m_screen->windowTitle() : QString();
    if (heading.isEmpty() && step != MigrationStep::welcome)
        heading = displayName(step);
    setWindowTitle(heading.isEmpty() ? program : heading + QStringLiteral(" \u2014 ") + program);
}

void ContentView::showStep()
{
    const MigrationStep step = m_appState->currentStep();

    // The outgoing screen fades out over the incoming one from a picture of it, so the old
    // screen itself, and its state, can go at once.
    if (m_screen && isVisible()) {
        auto* picture = new QLabel(this);
        picture->setPixmap(m_screen->grab());
        picture->setGeometry(m_screen->geometry());
        auto* fade = new QGraphicsOpacityEffect(picture);
        picture->setGraphicsEffect(fade);
        auto* animation = new QPropertyAnimation(fade, "opacity", picture);
        animation->setDuration(kCrossFadeMilliseconds);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        animation->setStartValue(1.0);
        animation->setEndValue(0.0);
        connect(animation, &QPropertyAnimation::finished, picture, &QObject::deleteLater);
        picture->show();
        picture->raise();
        animation->start();
    }
    if (m_screen) {
        // Deleted later: the step may have changed from inside one of the screen's own handlers.
        m_screen->hide();
        m_screen->deleteLater();
    }
    m_screen = m_screens.make(step, *m_appState);
    m_screen->setParent(this);
    connect(m_screen, &QWidget::windowTitleChanged, this, &ContentView::showTitle);
    showTitle();
    m_column->addWidget(m_screen);
    m_screen->show();
    Keyboard::guideFocus(m_screen);
    for (QLabel* picture : findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        picture->raise();
    placeDemonstrationMark();
}

} // namespace zuvo
