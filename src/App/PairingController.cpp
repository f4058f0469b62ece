/*
 * Drives the discovery and pairing steps for both roles. It picks the role and starts browsing or
 * advertising, lists discovered peers with any transport refusal, connects to the chosen source,
 * submits the typed code, and completes the handshake by emitting paired with the live connection
 * and moving on. Three counters (m_connectAttempt, m_codeEntry, m_countdown) and the session's
 * migration number let a newer call or a reset make coroutines already running drop their outcome.
 * Signals from the pairing manager, connection manager, profile manager and session keep its
 * properties current, and reset empties them all.
 */
#include "App/PairingController.h"

#include "App/AppStateLog.h"
#include "App/PeerLink.h"
#include "App/PeerStandIn.h"
#include "Platform/Log.h"
#include "Platform/PropertyUpdate.h"

#include <algorithm>

namespace zuvo {

PairingController::PairingController(Session& session, QObject* parent)
    : StepController(session, parent)
    , m_peers([](const PeerRow& row) { return row.peer.id; })
{
    PairingManager& pairing = m_session.connectionManager().pairingManager();
    // A change to either confirmation flag reruns the check of whether both sides have now
    // confirmed.
    for (auto signal : {&PairingManager::isLocallyConfirmedChanged, &PairingManager::isRemotelyConfirmedChanged})
        connect(&pairing, signal, this, &PairingController::observePairingConfirmations);
    // Connected before refreshCodeToShow, so Qt calls showSessionCode first. Any pairingCode
    // change it makes also reaches refreshCodeToShow through the controller's own signal.
    connect(&pairing, &PairingManager::pairingCodeChanged, this, &PairingController::showSessionCode);
    connect(&pairing, &PairingManager::pairingCodeChanged, this, &PairingController::refreshCodeToShow);
    for (auto signal : {&PairingManager::isLocallyConfirmedChanged, &PairingManager::isRemotelyConfirmedChanged,
                        &PairingManager::isExpiredChanged})
        connect(&pairing, signal, this, &PairingController::sessionChanged);
    connect(&pairing, &PairingManager::isExpiredChanged, this, &PairingController::isSessionExpiredChanged);
    // A new session (a new code on the source, a new connection on the destination) has a new
    // window to count down.
    connect(&pairing, &PairingManager::expiresAtChanged, this, &PairingController::startCountdown);
    const ConnectionManager& connection = m_session.connectionManager();
    connect(&connection, &ConnectionManager::transferSessionChanged, this, &PairingController::sessionChanged);
    // The destination's window opens with its first connection to the chosen source.
    connect(&connection, &ConnectionManager::transferSessionChanged, this, [this] {
        // The window opens once per selection. selectPeer, retryPairing and reset clear
        // m_windowOpened, so a later session change on the same selection does not restart the
        // countdown.
        if (m_session.deviceRole() != DeviceRole::destination || m_windowOpened || !m_session.peerLink().isLive())
            return;
        m_windowOpened = true;
        startCountdown();
    });
    connect(&connection, &ConnectionManager::discoveredPeersChanged, this, &PairingController::listPeers);
    // Refreshed alongside the list, because a peer discovered over Thunderbolt counts as much as
    // one the detector reports.
    connect(&connection, &ConnectionManager::discoveredPeersChanged, this, &PairingController::refreshThunderbolt);
    connect(&connection.thunderboltDetector(), &ThunderboltDetector::detectedPeersChanged, this,
            &PairingController::refreshThunderbolt);
    // A profile that comes or changes may refuse other links.
    const ConfigurationProfileManager& profile = m_session.profileManager();
    connect(&profile, &ConfigurationProfileManager::allowedConnectionTypesChanged, this, &PairingController::listPeers);
    connect(&profile, &ConfigurationProfileManager::allowedConnectionTypesChanged, this,
            &PairingController::refreshThunderbolt);
    connect(&connection, &ConnectionManager::discoveryFailureChanged, this,
            &PairingController::discoveryFailureChanged);
    connect(&connection, &ConnectionManager::advertisedChanged, this, &PairingController::advertisedChanged);
    connect(&connection, &ConnectionManager::pairingEnded, this, &PairingController::hearPairingEnd);
    // A destination that comes back to a source whose session ended finds its live code shown,
    // and one that comes back after it left is there again.
    connect(&connection, &ConnectionManager::incomingPeerReadyChanged, this, [this] {
        const ConnectionManager& connection = m_session.connectionManager();
        // Only a source with a destination ready acts on this.
        if (m_session.deviceRole() != DeviceRole::source || !connection.incomingPeerReady())
            return;
        setDestinationLeft(std::nullopt);
        // A session-ending error is cleared only once the pairing manager accepts attempts again,
        // so an expired or used-up error stays until a live code exists.
        if (m_pairingError && m_pairingError->endsPairingSession() && connection.pairingManager().acceptsAttempts())
            setPairingError(std::nullopt);
    });
    connect(&connection, &ConnectionManager::incomingPeerReadyChanged, this,
            &PairingController::isIncomingPeerReadyChanged);
    connect(&connection, &ConnectionManager::incomingPeerAddressesChanged, this,
            &PairingController::incomingPeerAddressesChanged);
    connect(&connection, &ConnectionManager::failedAttemptAddressesChanged, this,
            &PairingController::failedAttemptAddressesChanged);
    connect(&connection, &ConnectionManager::activeTransportChanged, this, &PairingController::refreshLink);
    // The link shown follows the selection, because refreshLink prefers the selected peer's
    // transport to the manager's active one.
    connect(this, &PairingController::selectedPeerChanged, this, &PairingController::refreshLink);
    connect(this, &PairingController::pairingCodeChanged, this, &PairingController::refreshCodeToShow);
    connect(&m_session, &Session::currentStepChanged, this, [this] {
        // A code typed on a step left behind is not submitted.
        ++m_codeEntry;
        setDestinationLeft(std::nullopt);
        // The code present on arrival becomes the first one, so isCodeRenewed reports only changes
        // made while the step is shown.
        takeCodeAsFirst();
        // Bumps m_countdown, which stops any countdown from the step left behind; a new one runs
        // only on the pairing step.
        startCountdown();
    });
    connect(&m_session, &Session::migrationReset, this, &PairingController::reset);
    // A source whose migration ended is found by no destination: none could pair with it.
    connect(&m_session, &Session::currentStepChanged, this, [this] {
        if (m_session.currentStep() == MigrationStep::complete && m_session.deviceRole() == DeviceRole::source)
            m_session.connectionManager().stopAdvertising();
    });
    // These are read once here because the signals connected above only report later changes.
    listPeers();
    refreshThunderbolt();
    refreshLink();
    refreshCodeToShow();
}

// ---- Fields.

void PairingController::setSelectedPeer(const std::optional<DiscoveredPeer>& peer)
{
    const bool changed = peer != m_selectedPeer;
    // Peers with the same identifier are the same peer; keep the newer details quietly.
    m_selectedPeer = peer;
    if (changed)
        Q_EMIT selectedPeerChanged();
}

void PairingController::setPairingCode(const std::optional<QString>& code)
{
    updateProperty(this, m_pairingCode, code, &PairingController::pairingCodeChanged);
}

void PairingController::setPairingConfirmed(bool confirmed)
{
    updateProperty(this, m_isPairingConfirmed, confirmed, &PairingController::isPairingConfirmedChanged);
}

void PairingController::setPairingError(const std::optional<ConnectionError>& error)
{
    updateProperty(this, m_pairingError, error, &PairingController::pairingErrorChanged);
}

void PairingController::setPairingInProgress(bool inProgress)
{
    updateProperty(this, m_isPairingInProgress, inProgress, &PairingController::isPairingInProgressChanged);
}

void PairingController::setDestinationLeft(const std::optional<ConnectionError>& why)
{
    updateProperty(this, m_destinationLeft, why, &PairingController::destinationLeftChanged);
}

// The current code, possibly none, becomes the reference that showSessionCode compares against,
// and the renewed flag is cleared.
void PairingController::takeCodeAsFirst()
{
    m_firstCodeShown = m_pairingCode;
    updateProperty(this, m_codeRenewed, false, &PairingController::isCodeRenewedChanged);
}

void PairingController::reset()
{
    // Both counters are raised so that connect, listen and delayed-submit coroutines still running
    // find stale numbers and leave the fields alone.
    ++m_connectAttempt;
    ++m_codeEntry;
    setSelectedPeer(std::nullopt);
    setPairingCode(std::nullopt);
    setPairingConfirmed(false);
    setPairingError(std::nullopt);
    setPairingInProgress(false);
    setDestinationLeft(std::nullopt);
    setAwaitsNewCode(false);
    takeCodeAsFirst();
    // A submission no longer waits on a reconnect begun before the reset.
    m_listening.reset();
    m_windowOpened = false;
}

void PairingController::setAwaitsNewCode(bool awaits)
{
    updateProperty(this, m_awaitsNewCode, awaits, &PairingController::awaitsNewCodeChanged);
}

// ---- The onboarding screens.

void PairingController::chooseRole(DeviceRole role)
{
    // The role is set first, because startLooking reads it to choose between browsing and
    // advertising.
    m_session.setDeviceRole(role);
    startLooking();
    m_session.goToNext();
}

void PairingController::retryDiscovery()
{
    // With no role chosen there is nothing to tell browsing from advertising, so nothing restarts.
    if (m_session.deviceRole())
        startLooking();
}

void PairingController::startLooking()
{
    if (m_session.deviceRole() == DeviceRole::destination)
        browse();
    else
        advertise(m_session.hostName(), m_session.loginName());
}

bool PairingController::isPeerMadeUp() const
{
    return m_session.peerLink().standIn() != nullptr;
}

void PairingController::actForPeer()
{
    PeerStandIn* standIn = m_session.peerLink().standIn();
    if (!standIn || m_session.deviceRole() != DeviceRole::source)
        return;
    if (m_session.currentStep() == MigrationStep::discovery) {
        standIn->connectDestination();
        showSessionCode();
        m_session.goToNext();
        return;
    }
    if (m_session.currentStep() == MigrationStep::pairing && !m_isPairingConfirmed)
        standIn->typeShownCode();
}

void PairingController::leaveDiscovery()
{
    ConnectionManager& connection = m_session.connectionManager();
    // Both are stopped because either one may be running, depending on the role.
    connection.stopDiscovery();
    connection.stopAdvertising();
    m_session.goBack();
}

std::optional<QString> PairingController::transportRefusal(const std::optional<ConnectionType>& transport) const
{
    // A missing transport is judged as Wi-Fi; the message falls back to "Network" when
    // transportName gives an empty name.
    if (m_session.profileManager().isConnectionTypeAllowed(transport.value_or(ConnectionType::wifi)))
        return std::nullopt;
    const QString name = transportName(transport);
    return QStringLiteral("%1 connections are not allowed by your organization.")
        .arg(name.isEmpty() ? QStringLiteral("Network") : name);
}

void PairingController::selectPeer(const DiscoveredPeer& peer)
{
    // A refused transport shows only an error: the selection, the code and the step stay as they
    // were.
    if (const std::optional<QString> refusal = transportRefusal(peer.transport)) {
        setPairingError(ConnectionError::connectionFailed(*refusal));
        return;
    }
    setSelectedPeer(peer);
    // On the network this is the code the peer carried, and it may be none.
    setPairingCode(m_session.peerLink().codeOf(peer));
    m_session.connectionManager().setActiveTransport(peer.transport);
    // Reopened by the first live session after this selection, through transferSessionChanged.
    m_windowOpened = false;
    m_session.goToNext();
    // Runs on by itself; a failure ends in pairingError.
    connectToSelectedPeer(Attempt::first);
}

QCoro::Task<bool> PairingController::connectToSelectedPeer(Attempt attempt)
{
    if (!m_selectedPeer)
        co_return false;
    QPointer<PairingController> self(this);
    // Any later connect, submission, listen or reset raises m_connectAttempt, and this attempt's
    // outcome is then discarded.
    const quint64 number = ++m_connectAttempt;
    // Checked again because the profile may have changed since the peer was selected.
    if (const std::optional<QString> refusal = transportRefusal(m_selectedPeer->transport)) {
        setPairingError(ConnectionError::connectionFailed(*refusal));
        co_return false;
    }
    setPairingError(std::nullopt);
    std::optional<ConnectionError> failure;
    try {
        PeerLink& link = m_session.peerLink();
        // Copied so the awaited connect keeps its own peer even if the selection changes during
        // the wait.
        const DiscoveredPeer peer = *m_selectedPeer;
        QCoro::Task<> connecting = attempt == Attempt::again ? link.reconnect(peer) : link.connect(peer);
        co_await std::move(connecting);
    } catch (const ConnectionError& error) {
        failure = error;
    } catch (const std::exception& error) {
        // Other exceptions become a connection failure carrying their what() text.
        failure = ConnectionError::connectionFailed(QString::fromUtf8(error.what()));
    }
    // A newer attempt, or a new migration, has taken over.
    if (!self || number != m_connectAttempt)
        co_return false;
    if (failure) {
        qCWarning(lcAppState, "Could not connect to the chosen source: %s",
                  Log::privateUtf8(failure->description()).constData());
        setPairingError(failure);
        co_return false;
    }
    // True only when this attempt is still the newest and connected without error.
    co_return true;
}

QCoro::Task<> PairingController::submitPairingCode(QString code)
{
    // A second submission while one runs is dropped, not queued.
    if (m_isPairingInProgress)
        co_return;
    QPointer<PairingController> self(this);
    // If a reset or a new migration changes this number during an await, the coroutine returns
    // without touching any field.
    const quint64 migration = m_session.migration();
    setPairingInProgress(true);
    // Every wrong code is news, also the same one again.
    setPairingError(std::nullopt);
    std::optional<ConnectionError> failure;
    // An expired session sends no proof at all.
    if (m_session.connectionManager().pairingManager().isExpired()) {
        // An expired session stays expired until the user tries again.
        failure = ConnectionError::pairingExpired();
    } else {
        // The connection opened after a wrong code is the one the proof goes on.
        if (m_listening && !m_listening->isDone()) {
            // Copied so the wait does not depend on m_listening, which reset clears.
            const Completion<> listening = *m_listening;
            co_await listening;
            if (!self || migration != m_session.migration())
                co_return;
        }
        // The connection manager connects anew when the connection is gone; a connect still
        // under way gives way to it.
        ++m_connectAttempt;
        try {
            co_await proveCode(code);
        } catch (const ConnectionError& error) {
            failure = error;
        } catch (const std::exception& error) {
            failure = ConnectionError::connectionFailed(QString::fromUtf8(error.what()));
        }
        if (!self || migration != m_session.migration())
            co_return;
    }
    // Cleared only after the stale checks, so a run that was taken over leaves the flag to whoever
    // took over.
    setPairingInProgress(false);
    // The source took the code, or refused it for another reason: it has a session of its own.
    if (failure != ConnectionError::pairingAttemptsUsed())
        setAwaitsNewCode(false);
    if (failure) {
        qCWarning(lcAppState, "Pairing failed: %s", Log::privateUtf8(failure->description()).constData());
        setPairingError(failure);
        // Only a wrong code starts listenToSource, which reconnects so the next proof has a
        // connection; it is not awaited.
        if (failure == ConnectionError::pairingMismatch())
            listenToSource(this);
        co_return;
    }
    // A proof that succeeds after the user left pairing emits nothing and moves nothing.
    if (m_session.currentStep() != MigrationStep::pairing) {
        qCInfo(lcAppState, "Paired after leaving the pairing step; the wizard stays where it is");
        co_return;
    }
    completePairingHandshake();
}

QCoro::Task<> PairingController::listenToSource(QPointer<PairingController> self)
{
    // Without a selected peer, or off the pairing step, m_listening keeps whatever it held.
    if (!self->m_selectedPeer || self->m_session.currentStep() != MigrationStep::pairing)
        co_return;
    // Stored before the reconnect so that a submission arriving meanwhile waits for it.
    const Completion<> listening;
    self->m_listening = listening;
    const quint64 number = ++self->m_connectAttempt;
    try {
        QCoro::Task<> connecting = self->m_session.peerLink().reconnect(*self->m_selectedPeer);
        co_await std::move(connecting);
    } catch (const std::exception& error) {
        // Logged only while this is still the newest attempt; the error is never shown as
        // pairingError.
        if (self && number == self->m_connectAttempt)
            qCInfo(lcAppState, "Could not connect to the source again after a wrong code: %s",
                   Log::privateUtf8(QString::fromUtf8(error.what())).constData());
    }
    // Succeeds even after a failed reconnect, so a waiting submission goes ahead and its proof
    // reports its own failure.
    listening.succeed();
}

void PairingController::retryPairing()
{
    // Only the source's user makes a new code after its attempts were used up: until then this
    // side waits for it, the code entry ready.
    if (m_session.deviceRole() == DeviceRole::destination && m_pairingError == ConnectionError::pairingAttemptsUsed())
        setAwaitsNewCode(true);
    setPairingError(std::nullopt);
    // The source asks for a new code when needed and shows whichever code is now live.
    if (m_session.deviceRole() == DeviceRole::source) {
        m_session.peerLink().renewCode();
        showSessionCode();
        return;
    }
    m_windowOpened = false;
    // The destination's countdown waits again for the new connection, and its pairing state starts
    // empty.
    m_session.connectionManager().pairingManager().reset();
    // The source starts a new session for the new connection.
    if (m_selectedPeer)
        connectToSelectedPeer(Attempt::again);
}

void PairingController::pairAgain()
{
    const std::optional<DeviceRole> role = m_session.deviceRole();
    // The role is taken before the reset so the same role can be chosen again afterwards.
    m_session.reset();
    if (!role)
        return;
    // Steps forward and then chooses the role, which advances again, as a user would.
    m_session.goToNext();
    chooseRole(*role);
}

void PairingController::waitForDestinationAgain(const ConnectionError& why)
{
    qCInfo(lcAppState, "The destination left before the transfer; waiting for it again");
    // Not from inside the connection that tells of its own end: starting over drops it.
    const quint64 migration = m_session.migration();
    QMetaObject::invokeMethod(
        this,
        [this, migration, why] {
            if (migration != m_session.migration())
                return;
            pairAgain();
            // Set after pairAgain, because that path's reset and step change clear
            // destinationLeft.
            setDestinationLeft(why);
        },
        Qt::QueuedConnection);
}

bool PairingController::leavePairing()
{
    // A real peer starts over and returns true; a made-up one stays on the step and returns false.
    if (!isPeerMadeUp()) {
        pairAgain();
        return true;
    }
    // A demonstration's made-up other computer is told nothing: its pairing starts again.
    m_session.connectionManager().pairingManager().reset();
    reset();
    return false;
}

void PairingController::cancelPairing(DisconnectionReason reason)
{
    // The connection is dropped before the pairing manager resets and the wizard steps back.
    dropConnection(reason);
    // Either side's cancel ends the session: the source's next code comes with the next
    // destination to connect, and this destination's minute starts again when it reconnects.
    m_session.connectionManager().pairingManager().reset();
    setPairingError(std::nullopt);
    m_session.goBack();
}

void PairingController::hearPairingEnd(const ConnectionError& why)
{
    // Only the pairing step shows it; an attempt under way hears its own outcome.
    if (m_session.currentStep() != MigrationStep::pairing || m_isPairingInProgress || m_isPairingConfirmed)
        return;
    // A destination's leaving ends no session of the source's: its code stays for whoever types it.
    if (m_session.deviceRole() == DeviceRole::source
        && (why == ConnectionError::peerEndedSession() || why == ConnectionError::peerLost())) {
        qCInfo(lcAppState, "The destination left without pairing: %s", qUtf8Printable(why.description()));
        // The code stays; destinationLeft alone reports the departure, and it clears when a
        // destination is ready again or the step changes.
        setDestinationLeft(why);
        return;
    }
    // The source refuses the connection that tried again until its user makes a new code.
    if (m_awaitsNewCode && why == ConnectionError::pairingAttemptsUsed()) {
        // While a new code is awaited, the attempts-used ending is expected and nothing is shown.
        qCInfo(lcAppState, "The source takes no code until its user tries again; waiting for its new code");
        return;
    }
    qCInfo(lcAppState, "The pairing session ended: %s", qUtf8Printable(why.description()));
    // Any other ending clears destinationLeft so that only the error shows.
    setDestinationLeft(std::nullopt);
    setPairingError(why);
}

void PairingController::showSessionCode()
{
    // The source shows the code of its live session, whichever that is now.
    if (m_session.deviceRole() != DeviceRole::source)
        return;
    setPairingCode(m_session.connectionManager().pairingManager().pairingCode());
    if (m_session.currentStep() != MigrationStep::pairing || !m_pairingCode)
        return;
    // For example, if code A is shown first and the session then renews to B, renewed turns true;
    // returning to the step makes B the first code.
    if (!m_firstCodeShown)
        m_firstCodeShown = m_pairingCode;
    else if (m_pairingCode != m_firstCodeShown)
        updateProperty(this, m_codeRenewed, true, &PairingController::isCodeRenewedChanged);
}

void PairingController::observePairingConfirmations()
{
    const PairingManager& pairing = m_session.connectionManager().pairingManager();
    const bool both = pairing.isLocallyConfirmed() && pairing.isRemotelyConfirmed();
    // Only transitions act, so repeated signals with the same combined state are ignored.
    if (both == m_bothPairingConfirmations)
        return;
    m_bothPairingConfirmations = both;
    // The destination completes from its own submission.
    if (both && m_session.deviceRole() == DeviceRole::source && !m_isPairingConfirmed
        && m_session.currentStep() == MigrationStep::pairing)
        completePairingHandshake();
}

void PairingController::completePairingHandshake()
{
    const PeerLink& link = m_session.peerLink();
    // Without a live link nothing is emitted and the wizard stays on the step.
    if (!link.isLive()) {
        qCWarning(lcAppState, "Pairing cannot complete without a session");
        return;
    }
    if (const std::shared_ptr<TransferConnection> connection = link.connection())
        Q_EMIT paired(connection);
    setPairingError(std::nullopt);
    setPairingConfirmed(true);
    m_session.goToNext();
}

// ---- What the discovery and pairing screens show.

void PairingController::listPeers()
{
    QList<PeerRow> rows;
    // Refused peers are still listed, each row carrying its refusal text.
    for (const DiscoveredPeer& peer : m_session.connectionManager().discoveredPeers())
        rows.append(PeerRow{peer, transportRefusal(peer.transport)});
    m_peers.setRows(std::move(rows));
}

void PairingController::refreshThunderbolt()
{
    const ConnectionManager& connection = m_session.connectionManager();
    const QList<DiscoveredPeer>& peers = connection.discoveredPeers();
    // Availability needs the profile's permission plus either a peer from the detector or a
    // discovered peer over Thunderbolt.
    const bool available = m_session.profileManager().isConnectionTypeAllowed(ConnectionType::thunderbolt)
        && (!connection.thunderboltDetector().detectedPeers().isEmpty()
            || std::any_of(peers.begin(), peers.end(),
                           [](const DiscoveredPeer& peer) { return peer.transport == ConnectionType::thunderbolt; }));
    updateProperty(this, m_thunderboltAvailable, available, &PairingController::isThunderboltAvailableChanged);
}

bool PairingController::isIncomingPeerReady() const
{
    return m_session.connectionManager().incomingPeerReady();
}

const QStringList& PairingController::incomingPeerAddresses() const
{
    return m_session.connectionManager().incomingPeerAddresses();
}

const QStringList& PairingController::failedAttemptAddresses() const
{
    return m_session.connectionManager().failedAttemptAddresses();
}

void PairingController::refreshLink()
{
    const std::optional<ConnectionType> link =
        m_selectedPeer ? m_selectedPeer->transport : m_session.connectionManager().activeTransport();
    updateProperty(this, m_link, link, &PairingController::linkChanged);
}

void PairingController::refreshCodeToShow()
{
    // The controller's own code comes first; otherwise the pairing manager's live code is used,
    // which may be none.
    const std::optional<QString> code =
        m_pairingCode ? m_pairingCode : m_session.connectionManager().pairingManager().pairingCode();
    updateProperty(this, m_codeToShow, code, &PairingController::codeToShowChanged);
}

bool PairingController::isSessionExpired() const
{
    return m_session.connectionManager().pairingManager().isExpired();
}

void PairingController::setSecondsRemaining(double seconds)
{
    updateProperty(this, m_secondsRemaining, seconds, &PairingController::secondsRemainingChanged);
}

void PairingController::startCountdown()
{
    // Bumped first so that any running countdown stops even when this call returns early.
    const quint64 countdown = ++m_countdown;
    if (m_session.currentStep() != MigrationStep::pairing)
        return;
    // As the source's, the destination's minute begins when its connection is made: while it
    // connects, and when the source cannot be reached at all, nothing runs out.
    if (m_session.deviceRole() == DeviceRole::destination && !m_windowOpened && !m_session.peerLink().isLive()) {
        // Shows the full session lifetime without counting down.
        setSecondsRemaining(std::chrono::duration<double>(PairingManager::kSessionLifetime).count());
        return;
    }
    setSecondsRemaining(m_session.connectionManager().pairingManager().secondsRemaining());
    // Not awaited; the loop ends on its own.
    runCountdown(this, countdown);
}

QCoro::Task<> PairingController::runCountdown(QPointer<PairingController> self, quint64 countdown)
{
    Clock& clock = self->m_session.clock();
    // The loop ends when the controller is gone, a newer countdown started, or no seconds remain.
    while (self && countdown == self->m_countdown && self->m_secondsRemaining > 0) {
        co_await clock.sleep(kCountdownTick);
        if (!self || countdown != self->m_countdown)
            co_return;
        const PairingManager& pairing = self->m_session.connectionManager().pairingManager();
        self->setSecondsRemaining(pairing.secondsRemaining());
        // On expiry the last value read stays shown.
        if (pairing.isExpired())
            co_return;
    }
}

void PairingController::enterCode(const std::optional<QString>& complete)
{
    // Every change raises the number, so an incomplete code only cancels a pending submission.
    const quint64 entry = ++m_codeEntry;
    if (complete)
        submitAfterDelay(this, entry, *complete);
}

QCoro::Task<> PairingController::submitAfterDelay(QPointer<PairingController> self, quint64 entry, QString code)
{
    // Typing again or leaving the step within kAutoSubmitDelay makes the entry stale, and the code
    // is dropped.
    co_await self->m_session.clock().sleep(kAutoSubmitDelay);
    if (!self || entry != self->m_codeEntry)
        co_return;
    // Runs on by itself; its outcome shows in the pairing's fields.
    self->submitPairingCode(std::move(code));
}

// ---- Without a person at the keyboard.

void PairingController::requirePairingSecret(const std::optional<QString>& secret)
{
    m_session.connectionManager().setPairingSecret(secret);
}

void PairingController::advertise(const QString& host, const QString& user)
{
    m_session.peerLink().announce(host, user);
    // The code is read after announcing, so it is the session's code as announce left it.
    showSessionCode();
}

void PairingController::browse()
{
    m_session.peerLink().browse();
}

std::optional<QString> PairingController::discoveryFailure() const
{
    return m_session.peerLink().discoveryFailure();
}

bool PairingController::isAdvertised() const
{
    return m_session.connectionManager().isAdvertised();
}

QCoro::Task<> PairingController::connectTo(DiscoveredPeer peer)
{
    // Unlike selectPeer, this applies no transport check and no step change, and errors reach the
    // caller.
    setSelectedPeer(peer);
    co_await m_session.peerLink().connect(peer);
}

QCoro::Task<> PairingController::proveCode(QString code)
{
    co_await m_session.peerLink().prove(code);
}

bool PairingController::hasSession() const
{
    // Only checks that a connection exists; isLive also needs it to be connected.
    return m_session.peerLink().connection() != nullptr;
}

bool PairingController::isConfirmedByBothSides() const
{
    const PairingManager& pairing = m_session.connectionManager().pairingManager();
    return pairing.isLocallyConfirmed() && pairing.isRemotelyConfirmed();
}

bool PairingController::handOverSession()
{
    const std::shared_ptr<TransferConnection> connection = m_session.peerLink().connection();
    if (!connection)
        return false;
    // The handover skips the step change that completePairingHandshake makes.
    Q_EMIT paired(connection);
    setPairingConfirmed(true);
    return true;
}

void PairingController::dropConnection(DisconnectionReason reason)
{
    m_session.connectionManager().disconnect(reason);
}

} // namespace zuvo
