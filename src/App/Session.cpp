/*
 * Implements the state the migration stages share. Setters go through updateProperty, so a change
 * signal fires only when a value really changes. The step machine moves between MigrationStep
 * values by raw number, with skips that depend on the role. The constructor builds the world and
 * tells the connection manager the conflict policy in force, and tells it again each time
 * conflictPolicyChanged fires. reset() raises the migration counter first, clears the
 * per-migration fields, emits migrationReset, and only then stops the connection. The moved
 * account is mirrored into the process-wide AppPaths moved home, which the destructor clears.
 */
#include "App/Session.h"

#include "Platform/AppPaths.h"
#include "Platform/PropertyUpdate.h"

#include <QPointer>
#include <QUuid>

namespace zuvo {

namespace {

QString newTransferID()
{
    // A fresh random UUID without braces, upper-cased, so each session and each reset carries a
    // distinct transfer ID.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The profile names a policy without regard to letter case; a text that names none is skip.
ConflictPolicy policyFromProfileText(const QString& text)
{
    for (const auto& [policy, raw] : EnumText<ConflictPolicy>::values) {
        if (text.compare(QString::fromUtf8(raw.data(), qsizetype(raw.size())), Qt::CaseInsensitive) == 0)
            return policy;
    }
    return ConflictPolicy::skip;
}

} // namespace

Session::Session(AppServices services, SessionWorld::Maker makeWorld, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_transferID(newTransferID())
{
    // The maker receives the session while the constructor is still running, with m_services and
    // m_transferID already set.
    m_world = makeWorld(*this);
    connect(&connectionManager(), &ConnectionManager::answerOverdueChanged, this, &Session::peerAnswerOverdueChanged);
    // What a source's questions tell the destination of the policy is the one in force.
    connect(this, &Session::conflictPolicyChanged, this,
            [this] { connectionManager().setConflictPolicyToTell(conflictPolicyInForce()); });
    // Told once here, since the lambda fires only on later changes.
    connectionManager().setConflictPolicyToTell(conflictPolicyInForce());
}

Session::~Session()
{
    // The process reads its own home again once no session moves another.
    if (m_movedAccount)
        AppPaths::setMovedHome(QString());
}

// ---- Fields.

void Session::setCurrentStep(MigrationStep step)
{
    updateProperty(this, m_currentStep, step, &Session::currentStepChanged);
}

void Session::setDeviceRole(std::optional<DeviceRole> role)
{
    updateProperty(this, m_deviceRole, role, &Session::deviceRoleChanged);
}

void Session::askForDemonstration()
{
    Q_EMIT demonstrationAsked();
}

void Session::setTransferID(const QString& id)
{
    updateProperty(this, m_transferID, id, &Session::transferIDChanged);
}

void Session::setPeerDeparture(const std::optional<ConnectionError>& why)
{
    updateProperty(this, m_peerDeparture, why, &Session::peerDepartureChanged);
}

void Session::setPeerHomeAccess(const std::optional<HomeAccess>& access)
{
    updateProperty(this, m_peerHomeAccess, access, &Session::peerHomeAccessChanged);
}

void Session::setPeerTellsNoAccounts(bool tellsNone)
{
    updateProperty(this, m_peerTellsNoAccounts, tellsNone, &Session::peerTellsNoAccountsChanged);
}

std::optional<QString> Session::peerRefusalFor(const QString& account) const
{
    // Only a refusal for the same account, whose home is not writable, is passed on; any other
    // answer, or none, yields nothing.
    if (!m_peerHomeAccess || m_peerHomeAccess->writable || m_peerHomeAccess->account != account)
        return std::nullopt;
    return m_peerHomeAccess->refusalThere();
}

bool Session::peerAnswerOverdue() const
{
    return connectionManager().isAnswerOverdue();
}

void Session::keepWaitingForPeer()
{
    connectionManager().keepWaitingForAnswer();
}

void Session::setConflictPolicy(ConflictPolicy policy)
{
    updateProperty(this, m_conflictPolicy, policy, &Session::conflictPolicyChanged);
}

void Session::setMaxTransferMbps(std::optional<int> cap)
{
    updateProperty(this, m_maxTransferMbps, cap, &Session::maxTransferMbpsChanged);
}

void Session::setPeerConflictPolicy(const std::optional<ConflictPolicy>& policy)
{
    // The peer's and the promised policy share conflictPolicyChanged with the user's choice,
    // because each of them can change the policy in force.
    updateProperty(this, m_peerConflictPolicy, policy, &Session::conflictPolicyChanged);
}

void Session::setPromisedConflictPolicy(const std::optional<ConflictPolicy>& policy)
{
    updateProperty(this, m_promisedConflictPolicy, policy, &Session::conflictPolicyChanged);
}

ConflictPolicy Session::conflictPolicyInForce() const
{
    const std::optional<QString>& policyText = profileManager().conflictPolicy();
    if (policyText)
        return policyFromProfileText(*policyText);
    // The peer's told policy beats the user's choice; then, if a promise was accepted,
    // conflictPolicyWithin holds the result to it.
    const ConflictPolicy told = m_peerConflictPolicy.value_or(m_conflictPolicy);
    return m_promisedConflictPolicy ? conflictPolicyWithin(told, *m_promisedConflictPolicy) : told;
}

void Session::setDestinationPolicyHold(const PolicyHold& hold)
{
    updateProperty(this, m_destinationPolicyHold, hold, &Session::destinationPolicyHoldChanged);
}

ConflictPolicy Session::conflictPolicyRuling() const
{
    return zuvo::conflictPolicyRuling(conflictPolicyInForce(), m_destinationPolicyHold.fixed,
                                      m_destinationPolicyHold.promised);
}

// ---- The step machine.

void Session::goToNext()
{
    if (m_currentStep == MigrationStep::complete)
        return;
    // Relies on steps being numbered in sequence: the next step is the raw value plus one.
    MigrationStep next = *migrationStepFromRawValue(int(m_currentStep) + 1);
    // A destination leaving the account mapping, or standing on a source-only step, jumps straight
    // to progress.
    if (m_deviceRole == DeviceRole::destination
        && (m_currentStep == MigrationStep::userMapping || isSourceOnly(m_currentStep)))
        next = MigrationStep::progress;
    setCurrentStep(next);
}

void Session::goBack()
{
    if (m_currentStep == MigrationStep::welcome)
        return;
    // From the account mapping the pairing leaver runs first; if it began a new migration, that
    // migration takes over and the step is left as it is.
    if (m_currentStep == MigrationStep::userMapping && m_leavePairing && m_leavePairing())
        return;
    MigrationStep previous = *migrationStepFromRawValue(int(m_currentStep) - 1);
    // While a leaver is set, discovery takes the pairing step's place.
    if (previous == MigrationStep::pairing && m_leavePairing)
        previous = MigrationStep::discovery;
    if (m_deviceRole == DeviceRole::destination) {
        // A destination walks back over any run of source-only steps.
        while (isSourceOnly(previous))
            previous = *migrationStepFromRawValue(int(previous) - 1);
    }
    // Back at the start, a demonstration is over: the welcome screen's way in is a real one.
    if (previous == MigrationStep::welcome && isDemonstration())
        Q_EMIT demonstrationEnded();
    // Emitted before the step changes, so listeners still see the step being left as current.
    Q_EMIT steppingBack(m_currentStep, previous);
    setCurrentStep(previous);
}

void Session::setMovedAccount(const std::optional<MovedAccount>& account)
{
    // The platform's moved home is the process's: only a session that moves one changes it.
    if (account == m_movedAccount)
        return;
    m_movedAccount = account;
    // The listings, sizes and scans read the platform's moved home.
    AppPaths::setMovedHome(account ? account->homeFolder : QString());
}

void Session::reset()
{
    // The welcome screen comes up on the session the demonstration came from.
    if (isDemonstration())
        Q_EMIT demonstrationEnded();
    // Raised first, so any work that resumes during the signals below already sees the new number.
    ++m_migration;
    // Returns the process-wide moved home to the running user's.
    setMovedAccount(std::nullopt);
    setDeviceRole(std::nullopt);
    setCurrentStep(MigrationStep::welcome);
    setTransferID(newTransferID());
    setPeerDeparture(std::nullopt);
    setPeerHomeAccess(std::nullopt);
    setPeerHostname(QString());
    setPeerTellsNoAccounts(false);
    setPeerConflictPolicy(std::nullopt);
    setPromisedConflictPolicy(std::nullopt);
    setDestinationPolicyHold({});
    // A pace chosen for one migration's link says nothing of the next one's.
    setMaxTransferMbps(std::nullopt);
    Q_EMIT migrationReset();

    ConnectionManager& connection = connectionManager();
    connection.stopDiscovery();
    connection.stopAdvertising();
    // Disconnects with userCancelled as the reason, whatever started the reset.
    connection.disconnect(DisconnectionReason::userCancelled);
    connection.pairingManager().reset();
    connection.setState(ConnectionState::idle());
}

// ---- Managed mode.

void Session::setManagedCoordinatorMaker(ManagedCoordinatorMaker maker)
{
    m_makeManagedCoordinator = std::move(maker);
}

void Session::setPairingLeaver(PairingLeaver leave)
{
    m_leavePairing = std::move(leave);
}

void Session::setManagedCoordinator(std::unique_ptr<ManagedCoordinator> coordinator)
{
    // Emits even when the new coordinator is null or the same as before.
    m_managedCoordinator = std::move(coordinator);
    Q_EMIT managedCoordinatorChanged();
}

void Session::setManagedState(const ManagedState& state)
{
    updateProperty(this, m_managedState, state, &Session::managedStateChanged);
}

QCoro::Task<> Session::bootstrapManagedModeIfNeeded()
{
    const ConfigurationProfileManager& profile = profileManager();
    // Goes on only in managed mode, only when no coordinator exists yet, and only when the owner
    // has supplied a maker.
    if (profile.resolvedManagedDeployment().deploymentMode != DeploymentMode::managed || m_managedCoordinator
        || !m_makeManagedCoordinator)
        co_return;
    setManagedCoordinator(m_makeManagedCoordinator(profile.resolvedManagedDeployment()));
    // The maker may yield no coordinator; managedCoordinatorChanged has still fired for that
    // assignment.
    if (!m_managedCoordinator)
        co_return;
    const QPointer<Session> self(this);
    // Stays true while start() is awaited; if the session is destroyed meanwhile, the flag is not
    // touched.
    updateProperty(this, m_managedRunning, true, &Session::managedRunningChanged);
    co_await m_managedCoordinator->start();
    if (self)
        updateProperty(this, m_managedRunning, false, &Session::managedRunningChanged);
}

} // namespace zuvo
