#include "App/StepController.h"

#include "App/AppState.h"

namespace zuvo {

StepController::StepController(AppState& state, QObject* parent)
    : QObject(parent)
    , m_state(state)
{
    connect(&m_state, &AppState::currentStepChanged, this, &StepController::currentStepChanged);
    connect(&m_state, &AppState::deviceRoleChanged, this, &StepController::deviceRoleChanged);
    connect(&m_state, &AppState::demoModeChanged, this, &StepController::demoModeChanged);
}

MigrationStep StepController::currentStep() const
{
    return m_state.currentStep();
}

const std::optional<DeviceRole>& StepController::deviceRole() const
{
    return m_state.deviceRole();
}

bool StepController::demoMode() const
{
    return m_state.demoMode();
}

void StepController::goToNext()
{
    m_state.goToNext();
}

void StepController::goBack()
{
    m_state.goBack();
}

void StepController::startNewMigration()
{
    m_state.reset();
}

const ConfigurationProfileManager& StepController::profileManager() const
{
    return m_state.profileManager();
}

const DataCategoryManager& StepController::categoryManager() const
{
    return m_state.categoryManager();
}

const ConnectionManager& StepController::connectionManager() const
{
    return m_state.connectionManager();
}

const MigrationLogger& StepController::migrationLogger() const
{
    return m_state.migrationLogger();
}

const StagedPrefService& StepController::stagedPrefService() const
{
    return m_state.stagedPrefService();
}

const AppCompatibilityManager& StepController::appCompatibility() const
{
    return m_state.appCompatibility();
}

const UserAccountMapper& StepController::userMapper() const
{
    return m_state.userMapper();
}

const HomeFolderScanner& StepController::homeFolderScanner() const
{
    return m_state.homeFolderScanner();
}

const EngineeringToolsDetector& StepController::engToolsDetector() const
{
    return m_state.engToolsDetector();
}

const EngineeringMigrationPlan& StepController::engToolsPlan() const
{
    return m_state.engToolsPlan();
}

const SpaceValidator& StepController::spaceValidator() const
{
    return m_state.spaceValidator();
}

const PreflightChecker& StepController::preflightChecker() const
{
    return m_state.preflightChecker();
}

const QString& StepController::homeFolder() const
{
    return m_state.homeFolder();
}

const QString& StepController::hostName() const
{
    return m_state.hostName();
}

Clock& StepController::clock() const
{
    return m_state.clock();
}

} // namespace zuvo
