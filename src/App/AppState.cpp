#include "App/AppState.h"

#include "App/AppStateLog.h"
#include "App/DemoController.h"
#include "App/PairingController.h"
#include "App/SelectionController.h"
#include "App/TransferController.h"
#include "Platform/Log.h"
#include "Platform/PropertyUpdate.h"

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcAppState, "AppState")

AppState::AppState(AppServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_pairing(std::make_unique<PairingController>(*this))
    , m_selection(std::make_unique<SelectionController>(*this))
    , m_transfer(std::make_unique<TransferController>(*this))
    , m_demo(std::make_unique<DemoController>(*this))
{
}

AppState::~AppState() = default;

// ---- Fields.

void AppState::setCurrentStep(MigrationStep step)
{
    updateProperty(this, m_currentStep, step, &AppState::currentStepChanged);
}

void AppState::setDeviceRole(std::optional<DeviceRole> role)
{
    updateProperty(this, m_deviceRole, role, &AppState::deviceRoleChanged);
}

void AppState::setDemoMode(bool on)
{
    updateProperty(this, m_demoMode, on, &AppState::demoModeChanged);
}

void AppState::setManagedCoordinator(std::unique_ptr<ManagedCoordinator> coordinator)
{
    m_managedCoordinator = std::move(coordinator);
    Q_EMIT managedCoordinatorChanged();
}

// ---- The step machine.

void AppState::goToNext()
{
    if (m_currentStep == MigrationStep::complete)
        return;
    MigrationStep next = *migrationStepFromRawValue(int(m_currentStep) + 1);
    if (m_deviceRole == DeviceRole::destination
        && (m_currentStep == MigrationStep::userMapping || isSourceOnly(m_currentStep)))
        next = MigrationStep::progress;
    setCurrentStep(next);
}

void AppState::goBack()
{
    if (m_currentStep == MigrationStep::welcome)
        return;
    MigrationStep previous = *migrationStepFromRawValue(int(m_currentStep) - 1);
    if (m_deviceRole == DeviceRole::destination) {
        while (isSourceOnly(previous))
            previous = *migrationStepFromRawValue(int(previous) - 1);
    }
    if (previous == MigrationStep::userMapping && m_currentStep == MigrationStep::manifest)
        m_selection->setConfirmedUserMapping(std::nullopt);
    else if (previous == MigrationStep::manifest)
        m_selection->dropReport();
    setCurrentStep(previous);
}

void AppState::reset()
{
    ++m_migration;
    setCurrentStep(MigrationStep::welcome);
    setDeviceRole(std::nullopt);
    setDemoMode(false);
    m_pairing->reset();
    m_selection->reset();
    m_transfer->reset();

    ConnectionManager& connection = connectionManager();
    connection.stopDiscovery();
    connection.stopAdvertising();
    connection.disconnect(DisconnectionReason::userCancelled);
    connection.pairingManager().reset();
    connection.setState(ConnectionState::idle());
}

// ---- Managed mode.

QCoro::Task<> AppState::bootstrapManagedModeIfNeeded()
{
    const ConfigurationProfileManager& profile = profileManager();
    if (profile.resolvedManagedDeployment().deploymentMode != DeploymentMode::managed || m_managedCoordinator
        || !m_services.managedCoordinatorFactory)
        co_return;
    setManagedCoordinator(m_services.managedCoordinatorFactory(profile.resolvedManagedDeployment(), *this));
    if (m_managedCoordinator)
        co_await m_managedCoordinator->start();
}

} // namespace zuvo
