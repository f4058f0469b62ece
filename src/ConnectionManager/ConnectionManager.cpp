#include "ConnectionManager/ConnectionManager.h"

#include "Platform/PropertyUpdate.h"
#include "ConnectionManager/PairingExchange.h"
#include "Transfer/Wire/PreFlightConflictRequest.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"
#include "Platform/Log.h"
#include "Transfer/Wire/TransferError.h"
#include "Transfer/Wire/WireFormat.h"

#include <QPointer>

#include <algorithm>

#include <unistd.h>

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcConnectionManager, "ConnectionManager")

namespace {

// An IPv4 peer reaching a dual-stack listener is shown as IPv4.
QString peerAddressText(const TransferSession& session)
{
    const QHostAddress address = session.peerAddress();
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4).toString() : address.toString();
}

QCoro::Task<> refuseAndClose(std::shared_ptr<TransferSession> session)
{
    try {
        co_await PairingExchange::refuse(session);
    } catch (const std::exception&) {
    }
    session->disconnect();
}

} // namespace

ConnectionManager::ConnectionManager(QObject* parent)
    : ConnectionManager(Dependencies{}, parent)
{
}

ConnectionManager::ConnectionManager(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_clock(*dependencies.clock)
    , m_discovery(dependencies.discovery ? std::move(dependencies.discovery)
                                         : std::shared_ptr<DiscoveryBackend>(DiscoveryBackend::makeAvahi()))
    , m_listenAddress(std::move(dependencies.listenAddress))
    , m_linkOf(std::move(dependencies.linkOf))
    , m_pairingManager(std::make_unique<PairingManager>(m_clock))
    , m_thunderboltDetector(std::make_unique<ThunderboltDetector>(m_clock, std::move(dependencies.interfaceAddresses)))
    , m_certificateManager(m_clock)
{
    m_certificateManager.createEphemeralIdentity();
    QObject::connect(m_pairingManager.get(), &PairingManager::isExpiredChanged, this,
                     &ConnectionManager::handlePairingExpired);
}

ConnectionManager::~ConnectionManager()
{
    // Coroutines still waiting on these resume from the event loop and find the manager gone.
    m_advertiser.reset();
    m_browser.reset();
    m_thunderboltDetector->stopMonitoring();
    dropConnection();
}

void ConnectionManager::startDiscovery()
{
    setState(ConnectionState::discovering());
    m_browser.reset();
    setDiscoveryFailure(std::nullopt);
    QPointer<ConnectionManager> self(this);
    m_browser = std::make_unique<BonjourBrowser>(*m_discovery, [self](const QList<DiscoveredPeer>& peers) {
        if (self)
            self->handlePeersUpdated(peers);
    });
    m_browser->onFailed = [self](const QString& reason) {
        if (self)
            self->setDiscoveryFailure(reason);
    };
    m_browser->start();

    m_thunderboltDetector->onPeerDetected = [self](const ThunderboltPeer& peer) {
        if (self && self->m_state.kind == ConnectionState::Kind::discovering)
            self->setState(ConnectionState::thunderboltDetected(peer.peerIP));
    };
    m_thunderboltDetector->onPeerLost = [self](const ThunderboltPeer&) {
        if (!self || self->m_state.kind != ConnectionState::Kind::thunderboltDetected)
            return;
        const bool thunderboltPeerListed
            = std::any_of(self->m_discoveredPeers.begin(), self->m_discoveredPeers.end(),
                          [](const DiscoveredPeer& p) { return p.transport == ConnectionType::thunderbolt; });
        if (!thunderboltPeerListed)
            self->setState(ConnectionState::discovering());
    };
    m_thunderboltDetector->startMonitoring();
}

void ConnectionManager::handlePeersUpdated(const QList<DiscoveredPeer>& peers)
{
    setDiscoveredPeers(peers);
    const auto thunderbolt = std::find_if(peers.begin(), peers.end(), [](const DiscoveredPeer& p) {
        return p.transport == ConnectionType::thunderbolt;
    });
    if (thunderbolt != peers.end() && m_state.kind == ConnectionState::Kind::discovering)
        setState(ConnectionState::thunderboltDetected(thunderbolt->hostname));
}

void ConnectionManager::stopDiscovery()
{
    m_browser.reset();
    m_thunderboltDetector->stopMonitoring();
    setDiscoveredPeers({});
    setDiscoveryFailure(std::nullopt);
    if (m_state.kind == ConnectionState::Kind::discovering || m_state.kind == ConnectionState::Kind::thunderboltDetected)
        setState(ConnectionState::idle());
}

void ConnectionManager::startAdvertising(const QString& hostname, const QString& username)
{
    // Pairing starts over: connections that never paired are closed, the old advertisement goes
    // away, and the first session begins when a destination connects.
    if (!isPaired())
        dropConnection();
    else
        closeUnpaired();
    m_advertiser.reset();
    m_pairingManager->reset();
    setDiscoveryFailure(std::nullopt);

    m_advertiser = std::make_unique<BonjourAdvertiser>(hostname, username, *m_discovery, m_listenAddress);
    QPointer<ConnectionManager> self(this);
    m_advertiser->onConnectionReceived = [self](qintptr descriptor) {
        if (self)
            self->handleIncomingConnection(descriptor);
        else
            ::close(int(descriptor));
    };
    m_advertiser->onFailed = [self](const QString& reason) {
        if (!self)
            return;
        self->setDiscoveryFailure(reason);
        self->setState(ConnectionState::failed(
            ConnectionError::connectionFailed(QStringLiteral("Could not advertise this computer: ") + reason)));
    };
    m_advertiser->start();
}

void ConnectionManager::stopAdvertising()
{
    m_advertiser.reset();
    setDiscoveryFailure(std::nullopt);
    closeUnpaired();
    m_pairingManager->reset();
    setIncomingPeerAddresses({});
    setIncomingPeerReady(false);
    if (m_state.kind == ConnectionState::Kind::pairingInitiated)
        setState(ConnectionState::idle());
}

void ConnectionManager::setPairingSecret(std::optional<QString> secret)
{
    m_pairingSecret = std::move(secret);
}

void ConnectionManager::startNewPairingSession()
{
    closeUnpaired();
    updateIncomingPeerReady();
    m_pairingManager->reset();
    startPairingSession();
}

void ConnectionManager::startPairingSession()
{
    m_pairingManager->generateSession();
    showPairingWindow();
}

void ConnectionManager::showPairingWindow()
{
    setState(ConnectionState::pairingInitiated(m_pairingManager->pairingCode().value_or(QString()),
                                               m_pairingManager->expiresAt().value_or(m_clock.now())));
}

bool ConnectionManager::isPaired() const
{
    return m_pairingManager->isLocallyConfirmed() && m_pairingManager->isRemotelyConfirmed();
}

bool ConnectionManager::othersWaitToPair(const std::shared_ptr<TransferSession>& except) const
{
    return std::any_of(m_unpaired.begin(), m_unpaired.end(), [&](const std::shared_ptr<TransferSession>& held) {
        return held != except && held->isConnected();
    });
}

void ConnectionManager::handlePairingExpired()
{
    if (!m_pairingManager->isExpired())
        return;
    // A connection must send its first pairing frame before the session ends; after that no
    // connection can pair in it any more.
    refuseUnpaired();
    // While the source waits, the code it shows is always a live one. After three failed
    // attempts only its user can ask for another.
    if (m_advertiser && !isPaired() && !m_pairingManager->isExhausted()) {
        qCInfo(lcConnectionManager, "The pairing session ended unpaired; a new one begins");
        startPairingSession();
    }
}

void ConnectionManager::joinPairingSession(const std::shared_ptr<TransferSession>& session)
{
    if (!m_pairingManager->pairingCode()) {
        startPairingSession();
    } else if (!m_pairingManager->isExpired() && !othersWaitToPair(session)) {
        // The destination's window starts as its connection is ready; the source's starts again
        // with it, so both count down the same minute. With others already connected, the
        // session runs on for them and a newcomer learns the time left from the first answer.
        m_pairingManager->restartWindow();
        showPairingWindow();
    }
}

void ConnectionManager::handleIncomingConnection(qintptr socketDescriptor)
{
    if (holdsLiveSession()) {
        qCWarning(lcConnectionManager, "Refusing a connection: this computer is already paired");
        ::close(int(socketDescriptor));
        return;
    }
    auto session = std::make_shared<TransferSession>(socketDescriptor, sessionParameters(true));
    // One place per address: a host's newer connection is the one it means (a destination comes
    // back after a wrong code), and a host opening many holds no more than one.
    const QString address = peerAddressText(*session);
    const auto earlier = std::find_if(m_unpaired.begin(), m_unpaired.end(), [&](const auto& held) {
        return peerAddressText(*held) == address;
    });
    if (earlier != m_unpaired.end()) {
        qCInfo(lcConnectionManager, "A new connection from the same address replaces the earlier one");
        const std::shared_ptr<TransferSession> replaced = *earlier;
        m_unpaired.erase(earlier);
        replaced->disconnect();
        updateIncomingPeerReady();
    } else if (m_unpaired.size() >= std::size_t(kMaxUnpairedConnections)) {
        qCWarning(lcConnectionManager, "Refusing a connection: too many connections are waiting to pair");
        session->disconnect();
        return;
    }
    // Until the peer has proved the code, it may send nothing larger than a pairing frame.
    session->setFrameLimit(WireFormat::maxPairingPayload);
    m_unpaired.push_back(session);
    closeIfHandshakeLate(this, m_clock, session);
    acceptIncoming(session);
}

QCoro::Task<> ConnectionManager::closeIfHandshakeLate(QPointer<ConnectionManager> self, Clock& clock,
                                                      std::weak_ptr<TransferSession> weak)
{
    co_await clock.sleep(kHandshakeDeadline);
    const std::shared_ptr<TransferSession> session = weak.lock();
    if (!self || !session || session->isConnected() || !self->isUnpaired(session))
        co_return;
    qCWarning(lcConnectionManager, "Closing an incoming connection that did not complete its TLS handshake in time");
    session->disconnect();
}

QCoro::Task<> ConnectionManager::acceptIncoming(std::shared_ptr<TransferSession> session)
{
    QPointer<ConnectionManager> self(this);
    try {
        co_await session->connect();
    } catch (const std::exception& error) {
        // A port scan, a peer that broke off or missed its deadline: nothing the screens show.
        qCWarning(lcConnectionManager, "An incoming connection did not complete its TLS handshake: %s",
                  Log::privateUtf8(QString::fromUtf8(error.what())).constData());
        if (self)
            self->forgetUnpaired(session);
        co_return;
    }
    if (!self || !isUnpaired(session)) {
        session->disconnect();
        co_return;
    }
    qCInfo(lcConnectionManager, "Incoming connection established");
    // The code is shown once a destination is connected: that is when its session begins.
    joinPairingSession(session);
    updateIncomingPeerReady();

    const std::optional<QByteArray> peerCertificate = session->peerCertificate();
    PairingExchange::Outcome outcome = PairingExchange::Outcome::unexpectedFrame;
    if (!m_pairingManager->acceptsAttempts()) {
        // Its time for a first pairing frame is already over.
        co_await refuseAndClose(session);
    } else if (peerCertificate) {
        outcome = co_await PairingExchange::runSource(session, m_pairingManager.get(),
                                                      PairingExchange::fingerprint(*peerCertificate),
                                                      PairingExchange::fingerprint(m_certificateManager.localCertificate()),
                                                      m_pairingSecret);
    } else {
        qCCritical(lcConnectionManager, "The destination presented no certificate; pairing cannot be bound to it");
    }
    if (!self) {
        session->disconnect();
        co_return;
    }
    // A connection closed meanwhile (a new session, a disconnect, another one paired) is no
    // longer a candidate, whatever it proved.
    const bool candidate = forgetUnpaired(session);
    if (outcome == PairingExchange::Outcome::paired && candidate && !holdsLiveSession()
        && !m_pairingManager->isExpired())
        adoptPairedSession(session, *peerCertificate);
    else
        session->disconnect();
    // A destination that leaves without an attempt was cancelled by its user: its next
    // connection gets a new code. One that leaves after a wrong code comes back for the same.
    if (outcome == PairingExchange::Outcome::unexpectedFrame && candidate && m_advertiser && !isPaired()
        && m_pairingManager->acceptsAttempts() && !othersWaitToPair(session)) {
        qCInfo(lcConnectionManager, "The destination left without a pairing attempt; a new session begins");
        startPairingSession();
    }
    updateIncomingPeerReady();
}

void ConnectionManager::adoptPairedSession(std::shared_ptr<TransferSession> session, const QByteArray& peerCertificate)
{
    // The first to pair wins.
    closeUnpaired();
    m_certificateManager.pinRemoteCertificate(peerCertificate);
    // Whoever reacts to the confirmations finds the session in place.
    setTransferSession(std::move(session));
    m_pairingManager->confirmRemotely();
    m_pairingManager->confirmLocally();
    qCInfo(lcConnectionManager, "Received pairingConfirm from destination");
    completePairing();
}

void ConnectionManager::refuseUnpaired()
{
    // Those still in their handshake are refused once it completes, or closed by its deadline;
    // a session that begins meanwhile is theirs.
    const auto refused = std::stable_partition(m_unpaired.begin(), m_unpaired.end(),
                                               [](const auto& session) { return !session->isConnected(); });
    for (auto it = refused; it != m_unpaired.end(); ++it)
        refuseAndClose(*it);
    m_unpaired.erase(refused, m_unpaired.end());
    updateIncomingPeerReady();
}

void ConnectionManager::closeUnpaired()
{
    for (const std::shared_ptr<TransferSession>& session : std::exchange(m_unpaired, {}))
        session->disconnect();
}

bool ConnectionManager::isUnpaired(const std::shared_ptr<TransferSession>& session) const
{
    return std::find(m_unpaired.begin(), m_unpaired.end(), session) != m_unpaired.end();
}

bool ConnectionManager::forgetUnpaired(const std::shared_ptr<TransferSession>& session)
{
    const auto found = std::find(m_unpaired.begin(), m_unpaired.end(), session);
    if (found == m_unpaired.end())
        return false;
    m_unpaired.erase(found);
    return true;
}

bool ConnectionManager::holdsLiveSession() const
{
    return m_transferSession && m_transferSession->isConnected();
}

void ConnectionManager::updateIncomingPeerReady()
{
    QStringList addresses;
    if (holdsLiveSession())
        addresses.append(peerAddressText(*m_transferSession));
    for (const std::shared_ptr<TransferSession>& session : m_unpaired) {
        if (session->isConnected())
            addresses.append(peerAddressText(*session));
    }
    setIncomingPeerAddresses(addresses);
    setIncomingPeerReady(!addresses.isEmpty());
}

QCoro::Task<> ConnectionManager::connectToPeer(DiscoveredPeer peer)
{
    QPointer<ConnectionManager> self(this);
    dropConnection();
    m_pairingManager->acceptPeerCode(QString());
    setActiveTransport(peer.transport);
    setState(ConnectionState::pairingInitiated(
        QString(), m_pairingManager->expiresAt().value_or(m_clock.now().addSecs(PairingManager::kSessionLifetime.count()))));

    Completion<ResolveResult> resolved;
    m_resolveResult = resolved;
    m_pendingResolve = m_discovery->resolve(peer.endpoint, [resolved](const ResolveResult& result) { resolved.succeed(result); });
    ResolveResult result;
    try {
        result = co_await resolved;
    } catch (const TransferError&) {
        throw ConnectionError::connectionFailed(TransferError::connectionCancelled().description());
    }
    if (!self)
        throw ConnectionError::connectionFailed(TransferError::connectionCancelled().description());
    m_pendingResolve.reset();
    m_resolveResult.reset();
    if (!result.service) {
        qCCritical(lcConnectionManager, "Could not resolve the chosen source: %s",
                   Log::privateUtf8(result.error).constData());
        setState(ConnectionState::failed(ConnectionError::tlsHandshakeFailed()));
        throw ConnectionError::tlsHandshakeFailed();
    }

    auto session = std::make_shared<TransferSession>(result.service->address, result.service->port,
                                                     sessionParameters(false));
    session->setFrameLimit(WireFormat::maxPairingPayload);
    m_pendingConnection = session;
    try {
        co_await session->connect();
    } catch (const std::exception& error) {
        if (!self || m_pendingConnection != session)
            throw ConnectionError::connectionFailed(TransferError::connectionCancelled().description());
        qCCritical(lcConnectionManager, "Failed to connect to the source: %s",
                   Log::privateUtf8(QString::fromUtf8(error.what())).constData());
        m_pendingConnection.reset();
        session->disconnect();
        setState(ConnectionState::failed(ConnectionError::tlsHandshakeFailed()));
        throw ConnectionError::tlsHandshakeFailed();
    }
    if (!self || m_pendingConnection != session) {
        session->disconnect();
        throw ConnectionError::connectionFailed(TransferError::connectionCancelled().description());
    }
    m_pendingConnection.reset();
    // The source starts its window as this connection is ready; so does this side.
    m_pairingManager->restartWindow();
    setState(ConnectionState::pairingInitiated(QString(), m_pairingManager->expiresAt().value_or(m_clock.now())));
    setTransferSession(session);
    if (const auto certificate = session->peerCertificate())
        m_certificateManager.pinRemoteCertificate(*certificate);
    m_certificateManager.clearCapturedPeerCertificate();
}

QCoro::Task<> ConnectionManager::sendPairingConfirm(QString code)
{
    QPointer<ConnectionManager> self(this);
    const std::shared_ptr<TransferSession> session = m_transferSession;
    if (!session)
        throw ConnectionError::connectionFailed(QStringLiteral("No active session"));
    if (m_pairingManager->isExpired()) {
        setState(ConnectionState::failed(ConnectionError::pairingExpired()));
        throw ConnectionError::pairingExpired();
    }
    const std::optional<QByteArray> sourceCertificate = session->peerCertificate();
    if (!sourceCertificate)
        throw ConnectionError::certificateError(QStringLiteral("The source presented no certificate"));

    PairingExchange::Outcome outcome = PairingExchange::Outcome::unexpectedFrame;
    try {
        outcome = co_await PairingExchange::runDestination(
            session, code, PairingExchange::fingerprint(m_certificateManager.localCertificate()),
            PairingExchange::fingerprint(*sourceCertificate), m_pairingManager.get());
    } catch (...) {
        // A connection that failed mid-exchange (the source closed it, its user cancelled) is of
        // no more use: the next attempt connects anew.
        if (self && m_transferSession == session)
            dropConnection();
        throw;
    }
    if (!self)
        throw ConnectionError::connectionFailed(TransferError::connectionCancelled().description());

    switch (outcome) {
    case PairingExchange::Outcome::paired:
        qCInfo(lcConnectionManager, "Sent pairingConfirm to source");
        m_pairingManager->confirmLocally();
        m_pairingManager->confirmRemotely();
        setState(ConnectionState::pairingConfirmedLocal());
        if (m_pairingManager->isLocallyConfirmed() && m_pairingManager->isRemotelyConfirmed())
            completePairing();
        co_return;
    case PairingExchange::Outcome::refused:
        if (m_transferSession == session)
            dropConnection();
        setState(ConnectionState::failed(ConnectionError::pairingExpired()));
        throw ConnectionError::pairingExpired();
    case PairingExchange::Outcome::mismatch:
    case PairingExchange::Outcome::unexpectedFrame:
        break;
    }
    if (m_transferSession == session)
        dropConnection();
    setState(ConnectionState::failed(ConnectionError::pairingMismatch()));
    throw ConnectionError::pairingMismatch();
}

TlsParameters ConnectionManager::sessionParameters(bool isServer) const
{
    TlsParameters parameters = m_certificateManager.makeTLSParameters(isServer);
    parameters.setDeadPeerLimit(m_deadPeerLimit);
    return parameters;
}

QCoro::Task<PreFlightConflictResponse> ConnectionManager::requestPreFlightConflicts(QStringList paths)
{
    const std::shared_ptr<TransferSession> session = m_transferSession;
    if (!session)
        throw ConnectionError::connectionFailed(QStringLiteral("No active session"));
    const QString requestID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray payload = json::encode(PreFlightConflictRequest{paths, requestID}, json::Format::Compact);

    MessageHeader header;
    header.type = MessageType::preFlightConflictRequest;
    header.transferID = m_sessionID ? m_sessionID->toString(QUuid::WithoutBraces).toUpper() : QString();
    header.sequenceNumber = 0;
    header.payloadSize = std::uint32_t(payload.size());
    co_await session->send(header, payload);
    const ReceivedMessage answer = co_await session->receiveMessage();

    if (answer.header.type != MessageType::preFlightConflictResponse || !answer.payload) {
        throw ConnectionError::connectionFailed(QStringLiteral("Expected preFlightConflictResponse, got ")
                                                + enumToString(answer.header.type));
    }
    PreFlightConflictResponse response = json::decode<PreFlightConflictResponse>(*answer.payload);
    if (response.requestID != requestID) {
        qCCritical(lcConnectionManager, "preFlightConflictResponse requestID mismatch (expected %s, got %s)",
                   Log::privateUtf8(requestID).constData(), Log::privateUtf8(response.requestID).constData());
    }
    co_return response;
}

void ConnectionManager::completePairing()
{
    if (m_transferSession)
        m_transferSession->setFrameLimit(std::nullopt);
    const QUuid id = QUuid::createUuid();
    setSessionID(id);
    // What the session really runs over; a link this machine cannot name keeps what was known.
    if (m_transferSession && m_linkOf) {
        if (const std::optional<ConnectionType> link = m_linkOf(m_transferSession->localAddress()))
            setActiveTransport(*link);
    }
    const ConnectionType transport = m_activeTransport.value_or(ConnectionType::wifi);
    setState(ConnectionState::connected(id, transport));
    qCInfo(lcConnectionManager, "Pairing complete. Session %s, transport: %s",
           Log::privateUtf8(id.toString(QUuid::WithoutBraces).toUpper()).constData(),
           Log::privateUtf8(enumToString(transport)).constData());
}

void ConnectionManager::disconnect(DisconnectionReason reason)
{
    dropConnection();
    setActiveTransport(std::nullopt);
    setSessionID(std::nullopt);
    setState(ConnectionState::disconnected(reason));
}

void ConnectionManager::dropConnection()
{
    if (m_resolveResult) {
        m_resolveResult->failWith(TransferError::connectionCancelled());
        m_resolveResult.reset();
    }
    m_pendingResolve.reset();
    if (auto pending = std::exchange(m_pendingConnection, nullptr))
        pending->disconnect();
    closeUnpaired();
    if (m_transferSession)
        m_transferSession->disconnect();
    setTransferSession(nullptr);
    m_certificateManager.discardPinnedCertificate();
    m_certificateManager.clearCapturedPeerCertificate();
    setIncomingPeerAddresses({});
    setIncomingPeerReady(false);
}

void ConnectionManager::setState(const ConnectionState& state)
{
    updateProperty(this, m_state, state, &ConnectionManager::stateChanged);
}

void ConnectionManager::setDiscoveredPeers(const QList<DiscoveredPeer>& peers)
{
    const bool changed = peers != m_discoveredPeers;
    // Peers equal by id may still carry new details; keep them, but tell no one.
    m_discoveredPeers = peers;
    if (changed)
        Q_EMIT discoveredPeersChanged();
}

void ConnectionManager::setActiveTransport(std::optional<ConnectionType> transport)
{
    updateProperty(this, m_activeTransport, transport, &ConnectionManager::activeTransportChanged);
}

void ConnectionManager::setTransferSession(std::shared_ptr<TransferSession> session)
{
    updateProperty(this, m_transferSession, std::move(session), &ConnectionManager::transferSessionChanged);
}

void ConnectionManager::setSessionID(std::optional<QUuid> id)
{
    updateProperty(this, m_sessionID, id, &ConnectionManager::sessionIDChanged);
}

void ConnectionManager::setIncomingPeerAddresses(const QStringList& addresses)
{
    updateProperty(this, m_incomingPeerAddresses, addresses, &ConnectionManager::incomingPeerAddressesChanged);
}

void ConnectionManager::setIncomingPeerReady(bool ready)
{
    updateProperty(this, m_incomingPeerReady, ready, &ConnectionManager::incomingPeerReadyChanged);
}

void ConnectionManager::setDiscoveryFailure(const std::optional<QString>& failure)
{
    updateProperty(this, m_discoveryFailure, failure, &ConnectionManager::discoveryFailureChanged);
}

} // namespace zuvo
