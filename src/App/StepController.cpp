/*
 * Forwards one Session's step, role, peer state and step-machine operations to the screens, and
 * relays four of its change signals as its own. It keeps only a reference, so the session must
 * outlive it. The constructor is protected, so only derived controllers can make one.
 */
#include "App/StepController.h"

#include "App/HomeSurvey.h"

namespace zuvo {

StepController::StepController(Session& session, QObject* parent)
    : QObject(parent)
    , m_session(session)
{
    // These are signal-to-signal connections, so screens listen to the controller and never to the
    // session itself.
    connect(&m_session, &Session::currentStepChanged, this, &StepController::currentStepChanged);
    connect(&m_session, &Session::deviceRoleChanged, this, &StepController::deviceRoleChanged);
    connect(&m_session, &Session::peerDepartureChanged, this, &StepController::peerDepartureChanged);
    connect(&m_session, &Session::peerAnswerOverdueChanged, this, &StepController::peerAnswerOverdueChanged);
}

MigrationStep StepController::currentStep() const
{
    return m_session.currentStep();
}

const std::optional<DeviceRole>& StepController::deviceRole() const
{
    return m_session.deviceRole();
}

const std::optional<ConnectionError>& StepController::peerDeparture() const
{
    return m_session.peerDeparture();
}

bool StepController::isPeerAnswerOverdue() const
{
    return m_session.peerAnswerOverdue();
}

void StepController::keepWaitingForPeer()
{
    m_session.keepWaitingForPeer();
}

void StepController::goToNext()
{
    m_session.goToNext();
}

void StepController::goBack()
{
    m_session.goBack();
}

void StepController::startNewMigration()
{
    m_session.reset();
}

std::optional<QString> StepController::homeFolder() const
{
    // Read from the session's home survey on each call and not cached.
    return m_session.homeSurvey().place();
}

const QString& StepController::hostName() const
{
    return m_session.hostName();
}

} // namespace zuvo
