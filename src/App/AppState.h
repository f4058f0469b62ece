#pragma once

#include "App/AppServices.h"
#include "App/DemoController.h"
#include "App/ManagedCoordinator.h"
#include "App/MigrationStep.h"
#include "App/PairingController.h"
#include "App/SelectionController.h"
#include "App/TransferController.h"
#include "Transfer/Model/DeviceRole.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace zuvo {

// The application's session and its step machine: the long-lived services, made once and kept
// for the life of the state, what this machine is in the migration (its role, whether it only
// demonstrates), the step the user is on, and one controller for each stage the user goes
// through, which owns that stage's state and operations: pairing, choosing and checking what
// moves, the transfer and its completion, and the demonstration. Only goToNext(), goBack() and
// reset() change the step. Lives on the main thread; every field has a change signal, emitted
// only when a write changes the field, except for the managed coordinator, whose signal fires on
// every assignment.
//
// A new migration starts clean: reset() returns every controller to its start, and results of
// work started before a reset are dropped (such work compares migration() before and after).
class AppState : public QObject {
    Q_OBJECT

public:
    explicit AppState(AppServices services, QObject* parent = nullptr);
    ~AppState() override;

    // ---- The services, made once and kept for the life of the state.

    ConfigurationProfileManager& profileManager() const { return *m_services.profileManager; }
    DataCategoryManager& categoryManager() const { return *m_services.categoryManager; }
    ConnectionManager& connectionManager() const { return *m_services.connectionManager; }
    MigrationLogger& migrationLogger() const { return *m_services.migrationLogger; }
    StagedPrefService& stagedPrefService() const { return *m_services.stagedPrefService; }
    AppCompatibilityManager& appCompatibility() const { return *m_services.appCompatibility; }
    UserAccountMapper& userMapper() const { return *m_services.userMapper; }
    PermissionsCorrector& permissionsCorrector() const { return *m_services.permissionsCorrector; }
    HomeFolderScanner& homeFolderScanner() const { return *m_services.homeFolderScanner; }
    EngineeringToolsDetector& engToolsDetector() const { return *m_services.engToolsDetector; }
    EngineeringMigrationPlan& engToolsPlan() const { return *m_services.engToolsPlan; }
    SpaceValidator& spaceValidator() const { return *m_services.spaceValidator; }
    PreflightChecker& preflightChecker() const { return *m_services.preflightChecker; }
    const AppServices& services() const { return m_services; }
    // The home folder of the user running the application.
    const QString& homeFolder() const { return m_services.homeFolder; }
    // This machine's name and the user running the application, as the peer sees them.
    const QString& hostName() const { return m_services.hostName; }
    const QString& loginName() const { return m_services.loginName; }
    Clock& clock() const { return *m_services.clock; }

    // ---- The stages' controllers, made with the state and kept for its life.

    PairingController& pairing() const { return *m_pairing; }
    SelectionController& selection() const { return *m_selection; }
    TransferController& transfer() const { return *m_transfer; }
    DemoController& demo() const { return *m_demo; }

    // ---- The session.

    MigrationStep currentStep() const { return m_currentStep; }
    const std::optional<DeviceRole>& deviceRole() const { return m_deviceRole; }
    void setDeviceRole(std::optional<DeviceRole> role);
    bool demoMode() const { return m_demoMode; }
    void setDemoMode(bool on);
    // Rises at every reset: work started for an earlier migration finds it changed and drops its
    // result.
    quint64 migration() const { return m_migration; }

    ManagedCoordinator* managedCoordinator() const { return m_managedCoordinator.get(); }
    // In managed deployment mode: makes the coordinator once and runs it.
    QCoro::Task<> bootstrapManagedModeIfNeeded();

    // ---- The step machine.

    // One step on; the destination goes from the account mapping straight to the transfer.
    // Nothing at the last step.
    void goToNext();
    // One step back; the destination skips the source's review steps. Leaving the review for
    // the account mapping drops the confirmed mapping; leaving the checks for the category
    // choice drops the pre-flight report and its scanner. Nothing at the first step.
    void goBack();
    // Back to the welcome step for a new migration on the same services: role, peer, code,
    // pairing, demo flag, mapping, engine, pre-flight results and the destination's reported
    // space go, progress and transfer identifier are new, and the connection manager stops,
    // disconnects and is idle. The conflict policy, the cap and the services' own state stay.
    void reset();

Q_SIGNALS:
    void currentStepChanged();
    void deviceRoleChanged();
    void demoModeChanged();
    void managedCoordinatorChanged();

private:
    void setCurrentStep(MigrationStep step);
    void setManagedCoordinator(std::unique_ptr<ManagedCoordinator> coordinator);

    AppServices m_services;

    MigrationStep m_currentStep = MigrationStep::welcome;
    std::optional<DeviceRole> m_deviceRole;
    bool m_demoMode = false;
    std::unique_ptr<ManagedCoordinator> m_managedCoordinator;
    quint64 m_migration = 0;

    std::unique_ptr<PairingController> m_pairing;
    std::unique_ptr<SelectionController> m_selection;
    std::unique_ptr<TransferController> m_transfer;
    std::unique_ptr<DemoController> m_demo;
};

} // namespace zuvo
