#include "App/StepController.h"

namespace zuvo {

StepController::StepController(Session& session, QObject* parent)
    : QObject(parent)
    , m_session(session)
{
    connect(&m_session, &Session::currentStepChanged, this, &StepController::currentStepChanged);
    connect(&m_session, &Session::deviceRoleChanged, this, &StepController::deviceRoleChanged);
    connect(&m_session, &Session::demoModeChanged, this, &StepController::demoModeChanged);
}

MigrationStep StepController::currentStep() const
{
    return m_session.currentStep();
}

const std::optional<DeviceRole>& StepController::deviceRole() const
{
    return m_session.deviceRole();
}

bool StepController::demoMode() const
{
    return m_session.demoMode();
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

const ConfigurationProfileManager& StepController::profileManager() const
{
    return m_session.profileManager();
}

const DataCategoryManager& StepController::categoryManager() const
{
    return m_session.categoryManager();
}

const ConnectionManager& StepController::connectionManager() const
{
    return m_session.connectionManager();
}

const MigrationLogger& StepController::migrationLogger() const
{
    return m_session.migrationLogger();
}

const StagedPrefService& StepController::stagedPrefService() const
{
    return m_session.stagedPrefService();
}

const AppCompatibilityManager& StepController::appCompatibility() const
{
    return m_session.appCompatibility();
}

const UserAccountMapper& StepController::userMapper() const
{
    return m_session.userMapper();
}

const HomeFolderScanner& StepController::homeFolderScanner() const
{
    return m_session.homeFolderScanner();
}

const SpaceValidator& StepController::spaceValidator() const
{
    return m_session.spaceValidator();
}

const PreflightChecker& StepController::preflightChecker() const
{
    return m_session.preflightChecker();
}

const QString& StepController::homeFolder() const
{
    return m_session.homeFolder();
}

const QString& StepController::hostName() const
{
    return m_session.hostName();
}

Clock& StepController::clock() const
{
    return m_session.clock();
}

} // namespace zuvo
