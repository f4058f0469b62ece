#include "App/WelcomeController.h"

#include "Helpers/HelperInstaller.h"
#include "Transfer/TransferLeftovers.h"

namespace zuvo {

WelcomeController::WelcomeController(Session& session, QObject* parent)
    : StepController(session, parent)
{
}

const std::optional<QString>& WelcomeController::brandingName() const
{
    return m_session.profileManager().brandingName();
}

const std::optional<QUrl>& WelcomeController::brandingLogoURL() const
{
    return m_session.profileManager().brandingLogoURL();
}

bool WelcomeController::isWithinMigrationWindow() const
{
    return m_session.profileManager().isWithinMigrationWindow();
}

const std::optional<TimeOfDay>& WelcomeController::migrationWindowStart() const
{
    return m_session.profileManager().migrationWindowStart();
}

const std::optional<TimeOfDay>& WelcomeController::migrationWindowEnd() const
{
    return m_session.profileManager().migrationWindowEnd();
}

bool WelcomeController::isDemonstrationOffered() const
{
    return m_session.profileManager().enableDemoMode();
}

void WelcomeController::getStarted(bool demonstration)
{
    if (demonstration)
        m_session.startDemonstration();
    m_session.goToNext();
}

QList<ResumeState> WelcomeController::unfinishedTransfers() const
{
    return ResumeState::listAll();
}

QCoro::Task<> WelcomeController::discardUnfinishedTransfer(QString transferID)
{
    co_await TransferLeftovers::discard(std::move(transferID), HelperInstaller::shared());
}

} // namespace zuvo
