#include "App/AppState.h"

#include "App/AppStateLog.h"
#include "Platform/Log.h"
#include "Platform/PropertyUpdate.h"

#include <QUuid>

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcAppState, "AppState")

namespace {

QString newTransferID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

AppState::AppState(AppServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_transferProgress(std::make_shared<TransferProgress>(*m_services.clock))
    , m_transferID(newTransferID())
{
    PairingManager& pairing = connectionManager().pairingManager();
    connect(&pairing, &PairingManager::isLocallyConfirmedChanged, this, &AppState::observePairingConfirmations);
    connect(&pairing, &PairingManager::isRemotelyConfirmedChanged, this, &AppState::observePairingConfirmations);
    connect(&pairing, &PairingManager::pairingCodeChanged, this, &AppState::showSessionCode);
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

void AppState::setSelectedPeer(const std::optional<DiscoveredPeer>& peer)
{
    const bool changed = peer != m_selectedPeer;
    // Peers with the same identifier are the same peer; keep the newer details quietly.
    m_selectedPeer = peer;
    if (changed)
        Q_EMIT selectedPeerChanged();
}

void AppState::setPairingCode(const std::optional<QString>& code)
{
    updateProperty(this, m_pairingCode, code, &AppState::pairingCodeChanged);
}

void AppState::setPairingConfirmed(bool confirmed)
{
    updateProperty(this, m_isPairingConfirmed, confirmed, &AppState::isPairingConfirmedChanged);
}

void AppState::setDemoMode(bool on)
{
    updateProperty(this, m_demoMode, on, &AppState::demoModeChanged);
}

void AppState::setConfirmedUserMapping(const std::optional<UserMapping>& mapping)
{
    m_confirmedUserMapping = mapping;
    Q_EMIT confirmedUserMappingChanged();
}

void AppState::setTransferProgress(std::shared_ptr<TransferProgress> progress)
{
    updateProperty(this, m_transferProgress, std::move(progress), &AppState::transferProgressChanged);
}

void AppState::setTransferEngine(std::unique_ptr<TransferEngine> engine)
{
    m_transferEngine = std::move(engine);
    Q_EMIT transferEngineChanged();
}

void AppState::setTransferID(const QString& id)
{
    updateProperty(this, m_transferID, id, &AppState::transferIDChanged);
}

void AppState::setConflictPolicy(ConflictPolicy policy)
{
    updateProperty(this, m_conflictPolicy, policy, &AppState::conflictPolicyChanged);
}

void AppState::setMaxTransferMbps(std::optional<int> cap)
{
    updateProperty(this, m_maxTransferMbps, cap, &AppState::maxTransferMbpsChanged);
}

void AppState::setPreFlightReport(const std::optional<PreFlightReport>& report)
{
    updateProperty(this, m_preFlightReport, report, &AppState::preFlightReportChanged);
}

void AppState::replacePreFlightReport(const std::optional<PreFlightReport>& report, IntendedWrites writes)
{
    ++m_conflictCheck;
    m_intendedWrites = std::move(writes);
    setDestinationConflictCheck(DestinationConflictCheck::notRun);
    setDestinationSpace(std::nullopt);
    setPreFlightReport(report);
}

void AppState::setPreFlightScanner(std::shared_ptr<PreFlightScanner> scanner)
{
    m_preFlightScanner = std::move(scanner);
    Q_EMIT preFlightScannerChanged();
}

void AppState::setPreFlightScanRunning(bool running)
{
    updateProperty(this, m_preFlightScanRunning, running, &AppState::preFlightScanRunningChanged);
}

void AppState::setDestinationConflictCheck(DestinationConflictCheck check)
{
    updateProperty(this, m_destinationConflictCheck, check, &AppState::destinationConflictCheckChanged);
}

void AppState::setManagedCoordinator(std::unique_ptr<ManagedCoordinator> coordinator)
{
    m_managedCoordinator = std::move(coordinator);
    Q_EMIT managedCoordinatorChanged();
}

void AppState::setPairingError(const std::optional<ConnectionError>& error)
{
    updateProperty(this, m_pairingError, error, &AppState::pairingErrorChanged);
}

void AppState::setPairingInProgress(bool inProgress)
{
    updateProperty(this, m_isPairingInProgress, inProgress, &AppState::isPairingInProgressChanged);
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
    if (previous == MigrationStep::userMapping && m_currentStep == MigrationStep::manifest) {
        setConfirmedUserMapping(std::nullopt);
    } else if (previous == MigrationStep::manifest && m_preFlightReport) {
        replacePreFlightReport(std::nullopt);
        setPreFlightScanner(nullptr);
    }
    setCurrentStep(previous);
}

void AppState::reset()
{
    ++m_migration;
    ++m_connectAttempt;
    setCurrentStep(MigrationStep::welcome);
    setDeviceRole(std::nullopt);
    setSelectedPeer(std::nullopt);
    setPairingCode(std::nullopt);
    setPairingConfirmed(false);
    setDemoMode(false);
    setConfirmedUserMapping(std::nullopt);
    setTransferProgress(std::make_shared<TransferProgress>(clock()));
    setTransferEngine(nullptr);
    setTransferID(newTransferID());
    // The last migration's pre-flight results must not show in the next one.
    replacePreFlightReport(std::nullopt);
    setPreFlightScanner(nullptr);
    setPreFlightScanRunning(false);
    setPairingError(std::nullopt);
    setPairingInProgress(false);
    setDestinationSpace(std::nullopt);
    m_followingDestinationUser = false;
    setDestinationAwaitsUser(false);
    setDestinationQuestionOpen(false);

    ConnectionManager& connection = connectionManager();
    connection.stopDiscovery();
    connection.stopAdvertising();
    connection.disconnect(DisconnectionReason::userCancelled);
    connection.pairingManager().reset();
    connection.setState(ConnectionState::idle());
}

// ---- The onboarding screens.

void AppState::chooseRole(DeviceRole role)
{
    setDeviceRole(role);
    startLooking();
    goToNext();
}

void AppState::retryDiscovery()
{
    if (m_deviceRole)
        startLooking();
}

void AppState::startLooking()
{
    ConnectionManager& connection = connectionManager();
    if (m_deviceRole != DeviceRole::destination) {
        connection.startAdvertising(hostName(), loginName());
        showSessionCode();
    } else if (m_demoMode) {
        // Leaving discovery emptied the list; the demonstration's sources stay while it lasts.
        connection.setDiscoveredPeers(demoPeers());
    } else {
        connection.startDiscovery();
    }
}

std::optional<QString> AppState::transportRefusal(TransportType transport) const
{
    ConnectionType type = ConnectionType::wifi;
    QString name = QStringLiteral("Wi-Fi");
    if (transport == TransportType::thunderbolt) {
        type = ConnectionType::thunderbolt;
        name = QStringLiteral("Thunderbolt");
    } else if (transport == TransportType::ethernet) {
        type = ConnectionType::ethernet;
        name = QStringLiteral("Ethernet");
    }
    if (profileManager().isConnectionTypeAllowed(type))
        return std::nullopt;
    return QStringLiteral("%1 connections are not allowed by your organization.").arg(name);
}

void AppState::selectPeer(const DiscoveredPeer& peer)
{
    if (const std::optional<QString> refusal = transportRefusal(peer.transport)) {
        setPairingError(ConnectionError::connectionFailed(*refusal));
        return;
    }
    if (m_demoMode) {
        demoSelectPeer(peer);
        goToNext();
        return;
    }
    setSelectedPeer(peer);
    setPairingCode(peer.pairingCode);
    connectionManager().setActiveTransport(peer.transport);
    goToNext();
    startConnectingToSelectedPeer();
}

void AppState::startConnectingToSelectedPeer()
{
    // Runs on by itself; a failure ends in pairingError.
    connectToSelectedPeer();
}

QCoro::Task<bool> AppState::connectToSelectedPeer()
{
    if (!m_selectedPeer)
        co_return false;
    QPointer<AppState> self(this);
    const quint64 attempt = ++m_connectAttempt;
    if (const std::optional<QString> refusal = transportRefusal(m_selectedPeer->transport)) {
        setPairingError(ConnectionError::connectionFailed(*refusal));
        co_return false;
    }
    setPairingError(std::nullopt);
    std::optional<ConnectionError> failure;
    try {
        co_await connectionManager().connectToPeer(*m_selectedPeer);
    } catch (const ConnectionError& error) {
        failure = error;
    } catch (const std::exception& error) {
        failure = ConnectionError::connectionFailed(QString::fromUtf8(error.what()));
    }
    // A newer attempt, or a new migration, has taken over.
    if (!self || attempt != m_connectAttempt)
        co_return false;
    if (failure) {
        qCWarning(lcAppState, "Could not connect to the chosen source: %s",
                  Log::privateUtf8(failure->description()).constData());
        setPairingError(failure);
        co_return false;
    }
    co_return true;
}

bool AppState::hasLiveSession() const
{
    const std::shared_ptr<TransferSession>& session = connectionManager().transferSession();
    return session && session->isConnected();
}

QCoro::Task<> AppState::submitPairingCode(QString code)
{
    if (m_isPairingInProgress)
        co_return;
    if (m_demoMode) {
        const QString expected = m_pairingCode.value_or(
            connectionManager().pairingManager().pairingCode().value_or(QString()));
        // Every wrong code is news, also the same one again.
        setPairingError(std::nullopt);
        if (code != expected) {
            setPairingError(ConnectionError::pairingMismatch());
            co_return;
        }
        setPairingError(std::nullopt);
        demoConfirmPairing();
        goToNext();
        co_return;
    }

    QPointer<AppState> self(this);
    const quint64 migration = m_migration;
    setPairingInProgress(true);
    setPairingError(std::nullopt);
    std::optional<ConnectionError> failure;
    bool attempted = true;
    if (connectionManager().pairingManager().isExpired()) {
        // An expired session stays expired until the user tries again.
        failure = ConnectionError::pairingExpired();
    } else if (!hasLiveSession() && m_selectedPeer) {
        // A failed attempt closed the connection; trying again takes a new one.
        attempted = co_await connectToSelectedPeer();
    }
    if (!self || migration != m_migration)
        co_return;
    if (!failure && attempted) {
        try {
            co_await connectionManager().sendPairingConfirm(code);
        } catch (const ConnectionError& error) {
            failure = error;
        } catch (const std::exception& error) {
            failure = ConnectionError::connectionFailed(QString::fromUtf8(error.what()));
        }
        if (!self || migration != m_migration)
            co_return;
    }
    setPairingInProgress(false);
    if (failure) {
        qCWarning(lcAppState, "Pairing failed: %s", Log::privateUtf8(failure->description()).constData());
        setPairingError(failure);
        co_return;
    }
    if (!attempted)
        co_return;
    if (m_currentStep != MigrationStep::pairing) {
        qCInfo(lcAppState, "Paired after leaving the pairing step; the wizard stays where it is");
        co_return;
    }
    completePairingHandshake();
}

void AppState::retryPairing()
{
    setPairingError(std::nullopt);
    ConnectionManager& connection = connectionManager();
    if (m_deviceRole == DeviceRole::source) {
        connection.startNewPairingSession();
        return;
    }
    connection.pairingManager().reset();
    // The source starts a new session for the new connection.
    if (m_selectedPeer && !m_demoMode)
        startConnectingToSelectedPeer();
}

void AppState::cancelPairing(DisconnectionReason reason)
{
    ConnectionManager& connection = connectionManager();
    connection.disconnect(reason);
    // Either side's cancel ends the session: the source's next code comes with the next
    // destination to connect, and this destination's minute starts again when it reconnects.
    connection.pairingManager().reset();
    setPairingError(std::nullopt);
    goBack();
}

void AppState::showSessionCode()
{
    // The source shows the code of its live session, whichever that is now.
    if (m_deviceRole == DeviceRole::source)
        setPairingCode(connectionManager().pairingManager().pairingCode());
}

void AppState::observePairingConfirmations()
{
    const PairingManager& pairing = connectionManager().pairingManager();
    const bool both = pairing.isLocallyConfirmed() && pairing.isRemotelyConfirmed();
    if (both == m_bothPairingConfirmations)
        return;
    m_bothPairingConfirmations = both;
    // The destination completes from its own submission.
    if (both && m_deviceRole == DeviceRole::source && !m_isPairingConfirmed && m_currentStep == MigrationStep::pairing)
        completePairingHandshake();
}

} // namespace zuvo
