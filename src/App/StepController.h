#pragma once

#include "App/MigrationStep.h"
#include "App/Session.h"
#include "Transfer/Model/DeviceRole.h"

#include <QObject>
#include <QString>

#include <optional>

namespace zuvo {

// What every stage's controller offers its screens besides its own operations: the session as
// it stands (the step, the role, this machine's home folder and name) and the step machine. No
// service is handed out: a screen reads what it shows from its controller and changes it through
// its controller's operations.
class StepController : public QObject {
    Q_OBJECT

public:
    MigrationStep currentStep() const;
    const std::optional<DeviceRole>& deviceRole() const;
    // Why the other computer left after the pairing, before the transfer began; nothing while it
    // is there (see Session::peerDeparture).
    const std::optional<ConnectionError>& peerDeparture() const;
    // The other computer has not answered in time; its answer is still awaited (see
    // Session::peerAnswerOverdue). Waiting on gives it another while.
    bool isPeerAnswerOverdue() const;
    void keepWaitingForPeer();
    // The step machine: one step on, one step back, and a new migration from the welcome step.
    void goToNext();
    void goBack();
    void startNewMigration();

    // This account's home folder on this disk: nothing in a demonstration, whose home is made up
    // and lies nowhere (nothing is added from it, exported into it or opened in it).
    std::optional<QString> homeFolder() const;
    // This machine's name as the other computer sees it.
    const QString& hostName() const;

Q_SIGNALS:
    void currentStepChanged();
    void deviceRoleChanged();
    void peerDepartureChanged();
    void peerAnswerOverdueChanged();

protected:
    explicit StepController(Session& session, QObject* parent = nullptr);

    Session& m_session;
};

} // namespace zuvo
