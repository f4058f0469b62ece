#pragma once

#include "App/MigrationStep.h"
#include "App/Session.h"
#include "Transfer/Model/DeviceRole.h"

#include <QObject>
#include <QString>

#include <optional>

namespace zuvo {

// What every stage's controller offers its screens besides its own operations: the session as
// it stands (the step, the role, demo mode), the step machine, and the services to read and
// observe. The services are given read-only: what a screen changes, it changes through its
// controller.
class StepController : public QObject {
    Q_OBJECT

public:
    MigrationStep currentStep() const;
    const std::optional<DeviceRole>& deviceRole() const;
    bool demoMode() const;
    // The step machine: one step on, one step back, and a new migration from the welcome step.
    void goToNext();
    void goBack();
    void startNewMigration();

    const ConfigurationProfileManager& profileManager() const;
    const DataCategoryManager& categoryManager() const;
    const ConnectionManager& connectionManager() const;
    const MigrationLogger& migrationLogger() const;
    const StagedPrefService& stagedPrefService() const;
    const AppCompatibilityManager& appCompatibility() const;
    const UserAccountMapper& userMapper() const;
    const HomeFolderScanner& homeFolderScanner() const;
    const SpaceValidator& spaceValidator() const;
    const PreflightChecker& preflightChecker() const;
    const QString& homeFolder() const;
    const QString& hostName() const;
    Clock& clock() const;

Q_SIGNALS:
    void currentStepChanged();
    void deviceRoleChanged();
    void demoModeChanged();

protected:
    explicit StepController(Session& session, QObject* parent = nullptr);

    Session& m_session;
};

} // namespace zuvo
