#pragma once

#include "App/AppServices.h"
#include "App/ManagedCoordinator.h"
#include "App/MigrationStep.h"
#include "App/SessionWorld.h"
#include "ConnectionManager/ConnectionError.h"
#include "Transfer/Destination/ReceivingHomeAccess.h"
#include "Transfer/Model/DeviceRole.h"
#include "Transfer/Wire/ConflictPolicy.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zuvo {

// What the stages of a migration share: the long-lived services, made once and kept for the life
// of the session, what it reaches the world through (the real world, or a demonstration's
// made-up one, for the whole life of the session), what this machine is in the migration (its
// role, the transfer's identifier), the transfer settings the user chose, the step the user is
// on, and the step machine. Only goToNext(), goBack() and reset() change the step. Knows no stage: the
// stages' controllers are built on it and follow its signals. Lives on the main thread; every
// field has a change signal, emitted only when a write changes the field, except for the managed
// coordinator, whose signal fires on every assignment.
//
// A new migration starts clean: reset() returns every stage to its start, and results of work
// started before a reset are dropped (such work compares migration() before and after).
class Session : public QObject {
    Q_OBJECT

public:
    Session(AppServices services, SessionWorld::Maker makeWorld, QObject* parent = nullptr);
    ~Session() override;

    // The peer does not tell its processor, so the developer-tools plan takes the destination to
    // have the source's.
    static std::optional<QString> destinationArchitecture() { return std::nullopt; }

    // ---- The services, made once and kept for the life of the session.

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
    // An account of this computer whose home the source moves in place of the running user's.
    struct MovedAccount {
        QString loginName;
        QString homeFolder;

        bool operator==(const MovedAccount&) const = default;
    };
    // The home this computer moves as the source: that of the account chosen to move, once one
    // is; the home of the user running the application until then.
    const QString& homeFolder() const { return m_movedAccount ? m_movedAccount->homeFolder : m_services.homeFolder; }
    // The login name of the account whose home that is.
    const QString& movedLoginName() const
    {
        return m_movedAccount ? m_movedAccount->loginName : m_services.loginName;
    }
    // The source's chosen account, whose home and name the scans read in place of the running
    // user's; none: the running user's again.
    void setMovedAccount(const std::optional<MovedAccount>& account);
    // This machine's name and the user running the application, as the peer sees them.
    const QString& hostName() const { return m_services.hostName; }
    QString serialNumber() const { return m_services.serialNumber(); }
    const QString& loginName() const { return m_services.loginName; }
    // Who runs the application, which decides whose homes it can write into.
    ReceivingHomeAccess::RunningAccount runningAccount() const
    {
        return {m_services.loginName, m_services.homeFolder, m_services.runsAsRoot, m_services.ownsHome,
                m_services.ownHomeFolder};
    }
    // The privileged helper's client.
    HelperInstaller& helper() const { return m_services.helper ? *m_services.helper : HelperInstaller::shared(); }
    Clock& clock() const { return *m_services.clock; }

    // ---- What the stages reach the world through: the other computer, this machine's accounts
    // and this home; a demonstration's made-up ones.

    PeerLink& peerLink() const { return *m_world.peers; }
    AccountListing& accountListing() const { return *m_world.accounts; }
    HomeSurvey& homeSurvey() const { return *m_world.home; }
    // The session demonstrates on a made-up world, from its start to its end.
    bool isDemonstration() const { return m_world.madeUp; }
    // The welcome's way into a demonstration: whoever shows this session makes a demonstration's
    // session (demonstrationAsked()); this one stays as it is.
    void askForDemonstration();

    // ---- The migration.

    MigrationStep currentStep() const { return m_currentStep; }
    const std::optional<DeviceRole>& deviceRole() const { return m_deviceRole; }
    void setDeviceRole(std::optional<DeviceRole> role);
    // Rises at every reset: work started for an earlier migration finds it changed and drops its
    // result.
    quint64 migration() const { return m_migration; }
    // An upper-case UUID, new at start and at every reset.
    const QString& transferID() const { return m_transferID; }
    // Takes up an unfinished transfer under its identifier, before its engine is made.
    void setTransferID(const QString& id);

    // Why the other computer left this migration after the pairing and before the transfer began
    // (it ended the session, or the connection to it was lost); nothing while it is there. Only
    // a new migration goes on from it.
    const std::optional<ConnectionError>& peerDeparture() const { return m_peerDeparture; }
    void setPeerDeparture(const std::optional<ConnectionError>& why);
    // The other computer has not answered a question of this one's within its deadline, and
    // its answer is still awaited: it may be busy, or its program stopped. Ends when it answers,
    // the connection ends, or keepWaitingForPeer() gives it another deadline.
    bool peerAnswerOverdue() const;
    void keepWaitingForPeer();

    // Source: whether the destination can write into the home of the account it receives into,
    // as its last answer that told it said; nothing before one did, and after a reset.
    const std::optional<HomeAccess>& peerHomeAccess() const { return m_peerHomeAccess; }
    void setPeerHomeAccess(const std::optional<HomeAccess>& access);
    // Source: why the destination cannot receive into `account`, as it told; nothing while it
    // can, or has not said so of that account.
    std::optional<QString> peerRefusalFor(const QString& account) const;
    // Source: the destination's computer name, as its answers tell it; empty before one did, and
    // after a reset. The transfer and its log name the destination by it, whatever their end.
    const QString& peerHostname() const { return m_peerHostname; }
    void setPeerHostname(const QString& name) { m_peerHostname = name; }
    // Destination: the source's first question told no accounts: a source that tells none, whose
    // side this computer's own accounts stand for. False before it asked, and after a reset.
    bool peerTellsNoAccounts() const { return m_peerTellsNoAccounts; }
    void setPeerTellsNoAccounts(bool tellsNone);

    // ---- The transfer settings the user chose; the profile's, where it fixes one, hold over them.

    ConflictPolicy conflictPolicy() const { return m_conflictPolicy; }
    void setConflictPolicy(ConflictPolicy policy);
    // Megabits per second; none for no limit.
    const std::optional<int>& maxTransferMbps() const { return m_maxTransferMbps; }
    void setMaxTransferMbps(std::optional<int> cap);
    // Destination: the conflict policy the source said its transfer will carry, as it last said;
    // nothing before it did, and after a reset. A change is a change of the policy in force.
    const std::optional<ConflictPolicy>& peerConflictPolicy() const { return m_peerConflictPolicy; }
    void setPeerConflictPolicy(const std::optional<ConflictPolicy>& policy);
    // Destination: what this side's user accepted would become of the receiving account's own
    // files, on the sheet that told them; nothing when no such sheet was accepted, and after a
    // reset. A change is a change of the policy in force.
    const std::optional<ConflictPolicy>& promisedConflictPolicy() const { return m_promisedConflictPolicy; }
    void setPromisedConflictPolicy(const std::optional<ConflictPolicy>& policy);
    // The conflict policy the transfer will apply: the profile's when it fixes one, else the one
    // the source told (a source's manifest carries it), else the chosen one; held to the
    // promised one where it would replace more.
    ConflictPolicy conflictPolicyInForce() const;
    // Source: what holds this side's policy on the destination, as it last answered: its
    // profile's policy, and what its user was told would become of their files. Nothing before
    // it answered, from one that does not tell, and after a reset.
    struct PolicyHold {
        std::optional<ConflictPolicy> fixed;
        std::optional<ConflictPolicy> promised;

        bool operator==(const PolicyHold&) const = default;
    };
    const PolicyHold& destinationPolicyHold() const { return m_destinationPolicyHold; }
    void setDestinationPolicyHold(const PolicyHold& hold);
    // Source: the policy that will decide about the destination's files: the one in force here,
    // held as the destination told.
    ConflictPolicy conflictPolicyRuling() const;

    // ---- Managed mode.

    // Managed deployment mode runs the whole migration through its coordinator, made once.
    ManagedCoordinator* managedCoordinator() const { return m_managedCoordinator.get(); }
    // In managed deployment mode: makes the coordinator once and runs it.
    QCoro::Task<> bootstrapManagedModeIfNeeded();
    // What the unattended coordinator is doing, as it last said.
    const ManagedState& managedState() const { return m_managedState; }
    void setManagedState(const ManagedState& state);
    // The coordinator runs: from its start until it has stopped or ended, its last report posted.
    bool isManagedRunning() const { return m_managedRunning; }

    // ---- The step machine.

    // One step on; the destination goes from the account mapping straight to the transfer.
    // Nothing at the last step.
    void goToNext();
    // One step back; the destination skips the source's review steps. steppingBack() lets the
    // stages drop what depended on the step being left. Nothing at the first step. The pairing
    // step is not gone back to: from the account mapping, going back leaves the pairing, as the
    // owner of the stages says (setPairingLeaver()), and goes to discovery unless that began a
    // new migration.
    void goBack();
    // Back to the welcome step for a new migration on the same services: role and transfer
    // identifier are new, every stage returns to its start (migrationReset()), and the
    // connection manager stops, disconnects and is idle. The conflict policy and the services'
    // own state stay; the bandwidth limit is none again. A demonstration's session first ends
    // (demonstrationEnded()), as it does when it goes back to the welcome step.
    void reset();

Q_SIGNALS:
    void currentStepChanged();
    void deviceRoleChanged();
    void transferIDChanged();
    void peerDepartureChanged();
    void peerHomeAccessChanged();
    void peerTellsNoAccountsChanged();
    void peerAnswerOverdueChanged();
    void conflictPolicyChanged();
    void destinationPolicyHoldChanged();
    void maxTransferMbpsChanged();
    void managedCoordinatorChanged();
    void managedStateChanged();
    void managedRunningChanged();
    // Just before goBack() changes the step from `from` to `to`.
    void steppingBack(MigrationStep from, MigrationStep to);
    // During reset(), once the session's own fields are new and before the connection stops.
    void migrationReset();
    // The welcome asked for a demonstration.
    void demonstrationAsked();
    // A demonstration's session ended, before anything of it changes: whoever shows it goes back
    // to the session it came from, and throws this one away.
    void demonstrationEnded();

protected:
    // How the session makes the coordinator of a managed deployment; set once by the owner of
    // the stages, which the coordinator drives.
    using ManagedCoordinatorMaker = std::function<std::unique_ptr<ManagedCoordinator>(const ManagedDeploymentConfig&)>;
    void setManagedCoordinatorMaker(ManagedCoordinatorMaker maker);
    // What going back from the account mapping does first: leaves the pairing on both computers,
    // so that neither is left on a code screen whose session is over. True when that began a new
    // migration, which then goes on by itself. Set once by the owner of the stages.
    using PairingLeaver = std::function<bool()>;
    void setPairingLeaver(PairingLeaver leave);

private:
    void setCurrentStep(MigrationStep step);
    void setManagedCoordinator(std::unique_ptr<ManagedCoordinator> coordinator);

    AppServices m_services;
    SessionWorld m_world;

    MigrationStep m_currentStep = MigrationStep::welcome;
    std::optional<DeviceRole> m_deviceRole;
    quint64 m_migration = 0;
    QString m_transferID;
    std::optional<ConnectionError> m_peerDeparture;
    std::optional<HomeAccess> m_peerHomeAccess;
    QString m_peerHostname;
    bool m_peerTellsNoAccounts = false;
    std::optional<MovedAccount> m_movedAccount;
    ConflictPolicy m_conflictPolicy = ConflictPolicy::skip;
    std::optional<ConflictPolicy> m_peerConflictPolicy;
    std::optional<ConflictPolicy> m_promisedConflictPolicy;
    PolicyHold m_destinationPolicyHold;
    std::optional<int> m_maxTransferMbps;
    ManagedCoordinatorMaker m_makeManagedCoordinator;
    PairingLeaver m_leavePairing;
    std::unique_ptr<ManagedCoordinator> m_managedCoordinator;
    ManagedState m_managedState;
    bool m_managedRunning = false;
};

} // namespace zuvo
