#include "ConnectionManager/ConnectionManager.h"

#include "Platform/PropertyUpdate.h"
#include "ConnectionManager/PairingExchange.h"
#include "Transfer/Wire/PreFlightConflictRequest.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"
#include "Platform/Log.h"
#include "Transfer/Wire/ErrorCode.h"
#include "Transfer/Wire/TransferError.h"
#include "Transfer/Wire/WireFormat.h"

#include <QPointer>

#include <algorithm>
#include <set>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcConnectionManager, "ConnectionManager")

namespace {

// An IPv4 peer reaching a dual-stack listener is counted and shown as IPv4.
QHostAddress plainAddress(const QHostAddress& address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4) : address;
}

QString peerAddressText(const TransferSession& session)
{
    return plainAddress(session.peerAddress()).toString();
}

// The remote address of an accepted socket; null when the system cannot tell.
QHostAddress remoteAddressOf(int descriptor)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return {};
    return plainAddress(QHostAddress(reinterpret_cast<const sockaddr*>(&peer)));
}

// Whether the peer of an accepted socket has closed it (or its sending side), or it failed. Bytes
// it sent that nobody read, a hello sent just before closing, do not hide that it has gone.
bool hasHungUp(int descriptor)
{
    pollfd watched{descriptor, POLLRDHUP, 0};
    return ::poll(&watched, 1, 0) > 0 && watched.revents != 0;
}

// Whether the peer of an accepted socket has sent its first bytes.
bool hasSpoken(int descriptor)
{
    char byte = 0;
    return ::recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

QCoro::Task<> refuseAndClose(std::shared_ptr<TransferSession> session, ConnectionError why)
{
    try {
        // Made outside the co_await: GCC 12 destroys temporaries of an awaited expression twice.
        QCoro::Task<> refusing = PairingExchange::refuse(session, why);
        co_await std::move(refusing);
    } catch (const std::exception&) {
    }
    session->disconnect();
}

// The other side, waiting to pair, hears that the session ended without it; a connection still
// in its handshake is only closed.
QCoro::Task<> endAndClose(std::shared_ptr<TransferSession> session)
{
    if (session->isConnected()) {
        try {
            co_await PairingExchange::endSession(session);
        } catch (const std::exception&) {
        }
    }
    session->disconnect();
}

// Whether `received` is the destination's word that its user ended the session: the cancel its
// user gave while it waited for the transfer, or the end of the session it tells before leaving.
bool endsSession(const ReceivedMessage& received)
{
    if (received.header.type == MessageType::error && received.header.errorCode == QLatin1String(ErrorCode::cancelled))
        return true;
    return PairingExchange::departure(received) == ConnectionError::peerEndedSession();
}

// The destination's answer to the question `requestID` about `asked` paths and `besideAsked`
// lists of names, as `received` carries it; throws when it carries none. It names no more
// conflicts than paths were asked, nor more names beside others than lists were asked.
PreFlightConflictResponse answerOf(const ReceivedMessage& received, const QString& requestID, qsizetype asked,
                                   qsizetype besideAsked)
{
    const MessageHeader& header = received.header;
    // The destination could not answer, and says why.
    if (header.type == MessageType::error && header.errorCode == QLatin1String(ErrorCode::questionUnanswered))
        throw ConnectionError::connectionFailed(QStringLiteral("The destination could not answer: ")
                                                + header.errorMessage.value_or(QString()));
    if (header.type != MessageType::preFlightConflictResponse || !received.payload) {
        throw ConnectionError::connectionFailed(QStringLiteral("Expected preFlightConflictResponse, got ")
                                                + enumToString(header.type));
    }
    std::vector<json::ListBound> bounds(PreFlightConflictResponse::kListBounds.begin(),
                                       PreFlightConflictResponse::kListBounds.end());
    bounds.push_back({"conflicts", std::size_t(asked)});
    bounds.push_back({"placedBeside", std::size_t(besideAsked)});
    PreFlightConflictResponse response = json::decodeValue<PreFlightConflictResponse>(
        json::parse(*received.payload, bounds, json::shapeOf<PreFlightConflictResponse>()));
    if (response.requestID != requestID) {
        qCCritical(lcConnectionManager, "preFlightConflictResponse requestID mismatch (expected %s, got %s)",
                   Log::privateUtf8(requestID).constData(), Log::privateUtf8(response.requestID).constData());
    }
    return response;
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
    , m_places(m_clock)
    , m_rateLimit(m_clock)
{
    m_certificateManager.createEphemeralIdentity();
    QObject::connect(m_pairingManager.get(), &PairingManager::isExpiredChanged, this,
                     &ConnectionManager::handlePairingExpired);
    // The failures named are those that count.
    QObject::connect(m_pairingManager.get(), &PairingManager::failedAttemptsChanged, this, [this] {
        if (m_pairingManager->failedAttempts() == 0)
            setFailedAttemptAddresses({});
    });
}

ConnectionManager::~ConnectionManager()
{
    // Coroutines still waiting on these resume from the event loop and find the manager gone.
    m_advertiser.reset();
    m_browser.reset();
    m_thunderboltDetector->stopMonitoring();
    // Quitting ends the session this side's user waited in.
    sayPairingEnded();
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
    noticeSourceGone();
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
    setAdvertised(false);
    m_pairingManager->reset();
    setDiscoveryFailure(std::nullopt);

    m_advertiser = std::make_unique<BonjourAdvertiser>(hostname, username, *m_discovery, m_listenAddress);
    QPointer<ConnectionManager> self(this);
    m_advertiser->onConnectionReceived = [self](int descriptor) {
        if (self)
            self->handleIncomingConnection(descriptor);
        else
            ::close(descriptor);
    };
    m_advertiser->onFailed = [self](const QString& reason) {
        if (!self)
            return;
        self->setAdvertised(false);
        self->setDiscoveryFailure(reason);
        self->setState(ConnectionState::failed(
            ConnectionError::connectionFailed(QStringLiteral("Could not advertise this computer: ") + reason)));
    };
    m_advertiser->onPublished = [self] {
        if (self)
            self->setAdvertised(true);
    };
    m_advertiser->start();
}

void ConnectionManager::stopAdvertising()
{
    m_advertiser.reset();
    setAdvertised(false);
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
    m_codeShownFor.reset();
    m_codeShownToOthers = false;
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

void ConnectionManager::handlePairingExpired()
{
    if (!m_pairingManager->isExpired())
        return;
    // A connection must send its first pairing frame before the session ends; after that no
    // connection can pair in it any more. A destination that waits is told why (its window
    // closed, or its attempts were used up), and this side says the same at the same moment.
    const ConnectionError why = refusalReason();
    refuseUnpaired();
    if (!m_advertiser || isPaired())
        return;
    Q_EMIT pairingEnded(why);
    // The code that expired is shown no more; the next destination to connect begins a session
    // with a new code and a whole minute. After three failed attempts only the source's user
    // can ask for another.
    if (!m_pairingManager->isExhausted()) {
        qCInfo(lcConnectionManager, "The pairing session ended unpaired; the next destination begins a new one");
        m_codeShownFor.reset();
        m_codeShownToOthers = false;
        m_pairingManager->endSession();
    }
}

void ConnectionManager::joinPairingSession(const std::shared_ptr<TransferSession>& session)
{
    const QString address = peerAddressText(*session);
    if (!m_pairingManager->pairingCode()) {
        startPairingSession();
        m_codeShownFor = address;
        return;
    }
    // The code's minute runs on from when it was made: no connection, coming or going, extends
    // it. A newcomer learns the time left from the first answer.
    if (!m_codeShownFor)
        m_codeShownFor = address;
    else if (m_codeShownFor != address)
        m_codeShownToOthers = true;
}

void ConnectionManager::handleIncomingConnection(int descriptor)
{
    if (holdsLiveSession()) {
        qCWarning(lcConnectionManager, "Refusing a connection: this computer is already paired");
        ::close(descriptor);
        return;
    }
    // One that came and went costs nothing, whatever it sent; those that went while they waited
    // leave their room and their turn to whoever is still there.
    if (hasHungUp(descriptor)) {
        ::close(descriptor);
        return;
    }
    closeGoneWaiting();
    const QHostAddress address = remoteAddressOf(descriptor);
    const bool spoke = hasSpoken(descriptor);
    const bool placed = m_places.placeFor(address.toString()).kind != PairingPlaces::Placement::Kind::none;
    const ConnectionRateLimit::Admission admission = m_rateLimit.admit(address, descriptor, spoke, placed);
    if (admission.letGo)
        closeWaiting(*admission.letGo);
    if (admission.firstOverLimit) {
        qCWarning(lcConnectionManager, "An address opens connections faster than a destination would; its new ones "
                                       "wait for their turn");
    }
    switch (admission.verdict) {
    case ConnectionRateLimit::Verdict::admitted:
        startIncoming(descriptor, address);
        return;
    case ConnectionRateLimit::Verdict::waits:
        awaitTurn(descriptor, address, spoke);
        return;
    case ConnectionRateLimit::Verdict::refused:
        ::close(descriptor);
        return;
    }
}

qsizetype ConnectionManager::waitingConnections() const
{
    return std::count_if(m_waiting.begin(), m_waiting.end(), [](const auto& waiting) { return !waiting.second.watch; });
}

void ConnectionManager::awaitTurn(int descriptor, const QHostAddress& address, bool spoke)
{
    Waiting waiting{++m_arrivals, nullptr};
    if (!spoke) {
        waiting.watch = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
        QObject::connect(waiting.watch.get(), &QSocketNotifier::activated, this,
                         [this, descriptor, address] { heardFirstBytes(descriptor, address); });
    }
    const std::uint64_t arrival = waiting.arrival;
    m_waiting.insert_or_assign(descriptor, std::move(waiting));
    closeIfStillWaiting(this, m_clock, descriptor, arrival);
    if (spoke)
        serveTurns();
}

void ConnectionManager::heardFirstBytes(int descriptor, const QHostAddress& address)
{
    const auto waiting = m_waiting.find(descriptor);
    if (waiting == m_waiting.end() || !waiting->second.watch)
        return;
    stopWatching(waiting->second);
    // It may have gone as it spoke, its bytes unread; others that went leave it room.
    closeGoneWaiting();
    if (!m_waiting.contains(descriptor))
        return;
    if (!m_rateLimit.markSpoken(address, descriptor)) {
        m_rateLimit.forget(descriptor);
        closeWaiting(descriptor);
        return;
    }
    serveTurns();
}

void ConnectionManager::closeGoneWaiting()
{
    if (m_waiting.empty())
        return;
    std::vector<pollfd> watched;
    watched.reserve(m_waiting.size());
    for (const auto& [descriptor, waiting] : m_waiting)
        watched.push_back({descriptor, POLLRDHUP, 0});
    if (::poll(watched.data(), watched.size(), 0) <= 0)
        return;
    std::set<int> gone;
    for (const pollfd& each : watched) {
        if (each.revents != 0)
            gone.insert(each.fd);
    }
    for (const int descriptor : m_rateLimit.takeWaiting([&](int descriptor) { return gone.contains(descriptor); }))
        closeWaiting(descriptor);
}

QCoro::Task<> ConnectionManager::closeIfStillWaiting(QPointer<ConnectionManager> self, Clock& clock, int descriptor,
                                                     std::uint64_t arrival)
{
    co_await clock.sleep(kHandshakeDeadline);
    if (!self)
        co_return;
    const auto waiting = self->m_waiting.find(descriptor);
    if (waiting == self->m_waiting.end() || waiting->second.arrival != arrival)
        co_return;
    qCWarning(lcConnectionManager, waiting->second.watch
                                       ? "Closing an incoming connection that sent nothing within the handshake deadline"
                                       : "Closing an incoming connection whose turn did not come within the handshake "
                                         "deadline");
    self->m_rateLimit.forget(descriptor);
    self->closeWaiting(descriptor);
}

void ConnectionManager::stopWatching(Waiting& waiting)
{
    if (!waiting.watch)
        return;
    // It lets go of the descriptor at once, and goes once it is out of its own signal.
    waiting.watch->setEnabled(false);
    waiting.watch.release()->deleteLater();
}

void ConnectionManager::closeWaiting(int descriptor)
{
    if (const auto waiting = m_waiting.find(descriptor); waiting != m_waiting.end()) {
        stopWatching(waiting->second);
        m_waiting.erase(waiting);
    }
    ::close(descriptor);
}

void ConnectionManager::serveTurns()
{
    // Whatever waited for this pass is served now.
    const std::uint64_t pass = ++m_servingPass;
    const ConnectionRateLimit::UntilRoom room = [this](const QHostAddress& address) {
        return m_places.untilPlace(address.toString());
    };
    while (true) {
        const std::optional<ConnectionRateLimit::Turn> turn = m_rateLimit.takeTurn(room);
        if (!turn)
            break;
        if (const auto waiting = m_waiting.find(turn->descriptor); waiting != m_waiting.end())
            m_waiting.erase(waiting);
        // One that gave up while it waited costs its address nothing.
        if (hasHungUp(turn->descriptor)) {
            ::close(turn->descriptor);
            m_rateLimit.refund(turn->address);
            continue;
        }
        startIncoming(turn->descriptor, turn->address);
        // Starting may have paired, or served, meanwhile.
        if (pass != m_servingPass)
            return;
    }
    // The next moment one may go on: its address's allowance comes back, or its hold-off ends. A
    // place that a connection's end frees serves at once.
    if (const std::optional<std::chrono::nanoseconds> next = m_rateLimit.untilTurn(room))
        serveLater(this, m_clock, pass, *next);
}

QCoro::Task<> ConnectionManager::serveLater(QPointer<ConnectionManager> self, Clock& clock, std::uint64_t pass,
                                            std::chrono::nanoseconds after)
{
    co_await clock.sleep(after);
    if (self && self->m_servingPass == pass)
        self->serveTurns();
}

void ConnectionManager::startIncoming(int descriptor, const QHostAddress& address)
{
    const std::shared_ptr<TransferSession> session = admitIncoming(descriptor, address);
    if (!session)
        return;
    // Until the peer has proved the code, it may send nothing larger than a pairing frame.
    session->setFrameLimit(WireFormat::maxPairingPayload);
    closeIfHandshakeLate(this, m_clock, session);
    acceptIncoming(session);
}

std::shared_ptr<TransferSession> ConnectionManager::admitIncoming(int descriptor, const QHostAddress& address)
{
    // A connection that waited for its turn may find the pairing done.
    if (holdsLiveSession()) {
        qCWarning(lcConnectionManager, "Refusing a connection: this computer is already paired");
        ::close(descriptor);
        return nullptr;
    }
    const QString addressText = address.toString();
    const PairingPlaces::Placement placement = m_places.placeFor(addressText);
    if (placement.kind == PairingPlaces::Placement::Kind::none) {
        qCWarning(lcConnectionManager, "Refusing a connection: no place among those waiting to pair is free for it");
        ::close(descriptor);
        return nullptr;
    }
    auto session = std::make_shared<TransferSession>(descriptor, sessionParameters(true));
    if (const std::shared_ptr<TransferSession> displaced = m_places.take(placement, session, addressText)) {
        qCInfo(lcConnectionManager, "A new connection takes the place of one that has not begun pairing");
        displaced->disconnect();
        updateIncomingPeerReady();
    }
    return session;
}

QCoro::Task<> ConnectionManager::closeIfHandshakeLate(QPointer<ConnectionManager> self, Clock& clock,
                                                      std::weak_ptr<TransferSession> weak)
{
    co_await clock.sleep(kHandshakeDeadline);
    const std::shared_ptr<TransferSession> session = weak.lock();
    if (!self || !session || session->isConnected() || !self->m_places.contains(session))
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
        if (self && self->m_places.forget(session))
            self->serveTurns();
        co_return;
    }
    if (!self || !m_places.contains(session)) {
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
        QCoro::Task<> refusing = refuseAndClose(session, refusalReason());
        co_await std::move(refusing);
    } else if (peerCertificate) {
        // Once its pairing frame came, the connection keeps its place until its attempt ends, and
        // costs its address none of its allowance: only connections that never send one do.
        const auto begun = [self, session] {
            if (!self)
                return;
            self->m_places.markBegun(session);
            self->m_rateLimit.refund(plainAddress(session->peerAddress()));
            self->serveTurns();
        };
        outcome = co_await PairingExchange::runSource(session, m_pairingManager.get(),
                                                      PairingExchange::fingerprint(*peerCertificate),
                                                      PairingExchange::fingerprint(m_certificateManager.localCertificate()),
                                                      m_pairingSecret, begun);
    } else {
        qCCritical(lcConnectionManager, "The destination presented no certificate; pairing cannot be bound to it");
    }
    if (!self) {
        session->disconnect();
        co_return;
    }
    // A connection closed meanwhile (a new session, a disconnect, another one paired) is no
    // longer a candidate, whatever it proved.
    const bool candidate = m_places.forget(session);
    const QString address = peerAddressText(*session);
    if (outcome == PairingExchange::Outcome::mismatch)
        noteFailedAttempt(address);
    if (outcome == PairingExchange::Outcome::paired && candidate && !holdsLiveSession()
        && !m_pairingManager->isExpired())
        adoptPairedSession(session, *peerCertificate);
    else
        session->disconnect();
    // Leaving without an attempt never changes the code: nothing before pairing is
    // authenticated, and any host can connect, say that its user ended the session, and close.
    // The code a person read stays live for whoever types it. That the destination it is shown
    // for, and no other, left is told, so that this side can say so.
    if ((outcome == PairingExchange::Outcome::ended || outcome == PairingExchange::Outcome::unexpectedFrame)
        && candidate && m_advertiser && !isPaired() && m_pairingManager->acceptsAttempts()
        && m_codeShownFor == address && !m_codeShownToOthers && !holdsConnectionFrom(address)) {
        const bool ended = outcome == PairingExchange::Outcome::ended;
        qCInfo(lcConnectionManager, ended ? "The destination's user ended the pairing session; its code stays"
                                          : "The destination's connection ended without a word; its code stays");
        Q_EMIT pairingEnded(ended ? ConnectionError::peerEndedSession() : ConnectionError::peerLost());
    }
    updateIncomingPeerReady();
    if (candidate)
        serveTurns();
}

bool ConnectionManager::holdsConnectionFrom(const QString& address) const
{
    const std::vector<PairingPlaces::Connection>& held = m_places.connections();
    return std::any_of(held.begin(), held.end(), [&](const PairingPlaces::Connection& connection) {
        return connection.address == address && connection.session->isConnected();
    });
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

ConnectionError ConnectionManager::refusalReason() const
{
    return m_pairingManager->isExhausted() ? ConnectionError::pairingAttemptsUsed() : ConnectionError::pairingExpired();
}

void ConnectionManager::refuseUnpaired()
{
    // Those still in their handshake are refused once it completes, or closed by its deadline;
    // a session that begins meanwhile is theirs.
    for (const PairingPlaces::Connection& refused :
         m_places.takeIf([](const PairingPlaces::Connection& held) { return held.session->isConnected(); }))
        refuseAndClose(refused.session, refusalReason());
    updateIncomingPeerReady();
    serveTurns();
}

void ConnectionManager::closeUnpaired()
{
    for (const int waiting : m_rateLimit.takeWaiting())
        closeWaiting(waiting);
    for (const PairingPlaces::Connection& held : m_places.takeAll())
        endAndClose(held.session);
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
    std::optional<ConnectionType> link;
    for (const PairingPlaces::Connection& held : m_places.connections()) {
        if (!held.session->isConnected())
            continue;
        // A computer may hold more than one connection.
        if (!addresses.contains(held.address))
            addresses.append(held.address);
        if (!link && m_linkOf)
            link = m_linkOf(held.session->localAddress());
    }
    // The source names the link a destination came over while it shows its code, as it will
    // once they pair.
    if (link && !holdsLiveSession())
        setActiveTransport(link);
    setIncomingPeerAddresses(addresses);
    setIncomingPeerReady(!addresses.isEmpty());
}

QCoro::Task<> ConnectionManager::connectToPeer(DiscoveredPeer peer)
{
    // Connecting again to the source whose window runs (after a wrong code) keeps that window:
    // the source's minute runs on too.
    const bool windowRuns = m_chosenPeer && m_chosenPeer->id == peer.id && m_pairingManager->expiresAt()
        && !m_pairingManager->isExpired();
    dropConnection();
    m_chosenPeer = peer;
    if (!windowRuns)
        m_pairingManager->acceptPeerCode(QString());
    setActiveTransport(peer.transport);
    setState(ConnectionState::pairingInitiated(
        QString(), m_pairingManager->expiresAt().value_or(m_clock.now().addSecs(PairingManager::kSessionLifetime.count()))));
    std::shared_ptr<TransferSession> session = co_await openConnection(peer);
    // A source's first code begins its minute as this connection is ready, and so does this
    // side's; coming back to a code whose minute runs, this side counts down what is left of it.
    if (!windowRuns) {
        m_pairingManager->restartWindow(knownWindowLeft(peer).value_or(PairingManager::kSessionLifetime));
        setState(ConnectionState::pairingInitiated(QString(), m_pairingManager->expiresAt().value_or(m_clock.now())));
    }
    rememberSourceWindow();
    adoptConnection(std::move(session));
}

void ConnectionManager::rememberSourceWindow()
{
    if (!m_chosenPeer || !m_pairingManager->expiresAt() || m_pairingManager->isExpired())
        return;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(m_pairingManager->secondsRemaining()));
    m_sourceWindow = KnownWindow{m_chosenPeer->id, m_clock.monotonic() + left};
}

std::optional<std::chrono::nanoseconds> ConnectionManager::knownWindowLeft(const DiscoveredPeer& peer) const
{
    if (!m_sourceWindow || m_sourceWindow->peer != peer.id)
        return std::nullopt;
    const std::chrono::nanoseconds left = m_sourceWindow->ends - m_clock.monotonic();
    if (left <= std::chrono::nanoseconds{0})
        return std::nullopt;
    return left;
}

QCoro::Task<std::shared_ptr<TransferSession>> ConnectionManager::openConnection(DiscoveredPeer peer)
{
    QPointer<ConnectionManager> self(this);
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

    for (int tries = 1;; ++tries) {
        auto session = std::make_shared<TransferSession>(result.service->address, result.service->port,
                                                         sessionParameters(false));
        session->setFrameLimit(WireFormat::maxPairingPayload);
        m_pendingConnection = session;
        try {
            co_await session->connect();
        } catch (const std::exception& error) {
            if (!self || m_pendingConnection != session)
                throw ConnectionError::connectionFailed(TransferError::connectionCancelled().description());
            qCWarning(lcConnectionManager, "Failed to connect to the source: %s",
                      Log::privateUtf8(QString::fromUtf8(error.what())).constData());
            m_pendingConnection.reset();
            session->disconnect();
            // A source busy with others may have let a newer connection take this one's place.
            if (tries < kConnectionTries)
                continue;
            setState(ConnectionState::failed(ConnectionError::tlsHandshakeFailed()));
            throw ConnectionError::tlsHandshakeFailed();
        }
        if (!self || m_pendingConnection != session) {
            session->disconnect();
            throw ConnectionError::connectionFailed(TransferError::connectionCancelled().description());
        }
        m_pendingConnection.reset();
        co_return session;
    }
}

void ConnectionManager::adoptConnection(std::shared_ptr<TransferSession> session)
{
    const std::optional<QByteArray> certificate = session->peerCertificate();
    m_sourceSilent = false;
    watchSource(session);
    setTransferSession(std::move(session));
    if (certificate)
        m_certificateManager.pinRemoteCertificate(*certificate);
    m_certificateManager.clearCapturedPeerCertificate();
}

void ConnectionManager::watchSource(const std::shared_ptr<TransferSession>& session)
{
    QPointer<ConnectionManager> self(this);
    const std::weak_ptr<TransferSession> watched = session;
    m_sourceWatch = std::make_shared<PairingWatch>(session, [self, watched](const std::optional<ReceivedMessage>& frame) {
        // What a connection let go of says comes too late to matter.
        const std::shared_ptr<TransferSession> session = watched.lock();
        if (self && session && self->m_transferSession == session)
            self->hearSource(frame);
    });
}

void ConnectionManager::hearSource(const std::optional<ReceivedMessage>& frame)
{
    if (isPaired())
        return;
    if (!frame) {
        m_sourceSilent = true;
        noticeSourceGone();
        return;
    }
    const std::optional<ConnectionError> why = PairingExchange::departure(*frame);
    if (!why)
        return;
    qCInfo(lcConnectionManager, "The source ended the pairing session: %s", qUtf8Printable(why->description()));
    // Its next code comes with a minute of its own.
    m_sourceWindow.reset();
    dropConnection();
    setState(ConnectionState::failed(*why));
    Q_EMIT pairingEnded(*why);
}

void ConnectionManager::noticeSourceGone()
{
    // Without browsing nothing tells whether the source is still there: a submission will.
    if (!m_sourceSilent || !m_chosenPeer || !m_browser || isPaired())
        return;
    const QString chosen = m_chosenPeer->id;
    if (std::any_of(m_discoveredPeers.begin(), m_discoveredPeers.end(),
                    [&](const DiscoveredPeer& peer) { return peer.id == chosen; }))
        return;
    qCWarning(lcConnectionManager, "The source closed the connection and is no longer on the network");
    dropConnection();
    setState(ConnectionState::failed(ConnectionError::peerLost()));
    Q_EMIT pairingEnded(ConnectionError::peerLost());
}

QCoro::Task<> ConnectionManager::sendPairingConfirm(QString code)
{
    QPointer<ConnectionManager> self(this);
    if (!m_transferSession && !m_chosenPeer)
        throw ConnectionError::connectionFailed(QStringLiteral("No active session"));
    if (m_pairingManager->isExpired()) {
        setState(ConnectionState::failed(ConnectionError::pairingExpired()));
        throw ConnectionError::pairingExpired();
    }

    PairingExchange::Outcome outcome = PairingExchange::Outcome::unanswered;
    for (int opened = 0; outcome == PairingExchange::Outcome::unanswered;) {
        std::shared_ptr<TransferSession> session = m_transferSession;
        if (!session || !session->isConnected()) {
            // The source let another connection take this one's place while the user typed, or
            // closed it before it answered.
            if (!m_chosenPeer || opened++ == kConnectionTries)
                break;
            qCInfo(lcConnectionManager, "The connection to the source was closed; connecting again to send the code");
            dropConnection();
            session = co_await openConnection(*m_chosenPeer);
            adoptConnection(session);
        }
        const std::optional<QByteArray> sourceCertificate = session->peerCertificate();
        if (!sourceCertificate)
            throw ConnectionError::certificateError(QStringLiteral("The source presented no certificate"));
        // What the source said while the user typed is its answer now.
        const std::shared_ptr<TransferConnection> line
            = m_sourceWatch && m_sourceWatch->connection() == session ? std::shared_ptr<TransferConnection>(m_sourceWatch)
                                                                       : std::shared_ptr<TransferConnection>(session);
        try {
            outcome = co_await PairingExchange::runDestination(
                line, code, PairingExchange::fingerprint(m_certificateManager.localCertificate()),
                PairingExchange::fingerprint(*sourceCertificate), m_pairingManager.get());
        } catch (...) {
            // A connection that failed mid-exchange (the source closed it, its user cancelled) is
            // of no more use: the next attempt connects anew.
            if (self && m_transferSession == session)
                dropConnection();
            throw;
        }
        // Disconnected meanwhile: the user cancelled.
        if (!self || m_transferSession != session)
            throw ConnectionError::connectionFailed(TransferError::connectionCancelled().description());
        if (outcome == PairingExchange::Outcome::unanswered)
            session->disconnect();
    }
    // The source's answer told its time left.
    rememberSourceWindow();

    switch (outcome) {
    case PairingExchange::Outcome::paired:
        qCInfo(lcConnectionManager, "Sent pairingConfirm to source");
        // The code is used up: the source's next one comes with a minute of its own.
        m_sourceWindow.reset();
        m_pairingManager->confirmLocally();
        m_pairingManager->confirmRemotely();
        setState(ConnectionState::pairingConfirmedLocal());
        if (m_pairingManager->isLocallyConfirmed() && m_pairingManager->isRemotelyConfirmed())
            completePairing();
        co_return;
    case PairingExchange::Outcome::unanswered:
        dropConnection();
        setState(ConnectionState::failed(ConnectionError::connectionFailed(TransferError::connectionLost().description())));
        throw ConnectionError::connectionFailed(TransferError::connectionLost().description());
    case PairingExchange::Outcome::refused:
    case PairingExchange::Outcome::exhausted: {
        const ConnectionError why = outcome == PairingExchange::Outcome::exhausted
            ? ConnectionError::pairingAttemptsUsed()
            : ConnectionError::pairingExpired();
        m_sourceWindow.reset();
        dropConnection();
        setState(ConnectionState::failed(why));
        throw why;
    }
    case PairingExchange::Outcome::mismatch:
    case PairingExchange::Outcome::unexpectedFrame:
    case PairingExchange::Outcome::ended:
        break;
    }
    dropConnection();
    setState(ConnectionState::failed(ConnectionError::pairingMismatch()));
    throw ConnectionError::pairingMismatch();
}

TlsParameters ConnectionManager::sessionParameters(bool isServer)
{
    // Making a context costs more than a handshake; the listener's serves every connection.
    if (isServer && !m_listeningParameters)
        m_listeningParameters = m_certificateManager.makeTLSParameters(true);
    TlsParameters parameters = isServer ? *m_listeningParameters : m_certificateManager.makeTLSParameters(false);
    parameters.setDeadPeerLimit(m_deadPeerLimit);
    return parameters;
}

QCoro::Task<PreFlightConflictResponse> ConnectionManager::requestPreFlightConflicts(
    QStringList paths, std::optional<MachineAccounts> accounts, std::chrono::milliseconds deadline,
    QList<QStringList> besideNames)
{
    if (!m_transferSession)
        throw ConnectionError::connectionFailed(QStringLiteral("No active session"));
    if (m_handedOver)
        throw ConnectionError::connectionFailed(QStringLiteral("The transfer has started"));
    auto question = std::make_shared<Question>();
    question->requestID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    question->asked = paths.size();
    question->besideAsked = besideNames.size();
    for (const QString& path : std::as_const(paths))
        question->pathCharacters += path.size();
    for (const QStringList& names : std::as_const(besideNames)) {
        for (const QString& name : names)
            question->pathCharacters += name.size();
    }
    PreFlightConflictRequest request{paths, question->requestID, std::move(accounts), m_policyToTell};
    if (!besideNames.isEmpty())
        request.besideNames = std::move(besideNames);
    question->payload = json::encode(request, json::Format::Compact);
    question->deadline = deadline;
    m_questions.push_back(question);
    endAtDeadline(this, m_clock, question);
    if (!m_askingPeer) {
        setAskingPeer(true);
        askQuestions(this, m_transferSession);
    }
    // Nothing of the manager is touched once the answer came: it may be gone by then.
    const Completion<PreFlightConflictResponse> answer = question->answer;
    co_return co_await answer;
}

QCoro::Task<> ConnectionManager::askQuestions(QPointer<ConnectionManager> self,
                                              std::shared_ptr<TransferSession> session)
{
    const auto current = [&] { return self && self->m_transferSession == session; };
    while (current()) {
        // A question that ended while it waited is never sent.
        while (!self->m_questions.empty() && self->m_questions.front()->answer.isDone())
            self->m_questions.pop_front();
        if (self->m_questions.empty())
            break;
        const std::shared_ptr<Question> question = std::move(self->m_questions.front());
        self->m_questions.pop_front();
        self->m_questionOnConnection = question;

        MessageHeader header;
        header.type = MessageType::preFlightConflictRequest;
        header.transferID =
            self->m_sessionID ? self->m_sessionID->toString(QUuid::WithoutBraces).toUpper() : QString();
        header.sequenceNumber = 0;
        header.payloadSize = std::uint32_t(question->payload.size());
        // Its answer is no larger than a sound one about these paths.
        session->limitPayload(MessageType::preFlightConflictResponse,
                              WireFormat::recordLimit(question->asked + question->besideAsked, question->pathCharacters));
        std::optional<ReceivedMessage> received;
        std::exception_ptr failure;
        try {
            co_await session->send(header, question->payload);
            received = co_await session->receiveMessage();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // The connection failed or was dropped: no question waiting can be answered on it.
            question->answer.fail(failure);
            if (current())
                self->endQuestions(failure);
            co_return;
        }
        // The destination's user ended the session: nothing more will be answered, and the
        // connection's end that follows says nothing new.
        if (endsSession(*received)) {
            const std::exception_ptr ended = std::make_exception_ptr(ConnectionError::peerEndedSession());
            question->answer.fail(ended);
            if (!current())
                co_return;
            self->endQuestions(ended);
            qCInfo(lcConnectionManager, "The destination's user ended the session while a question was asked");
            self->tellPairedPeerLeft(session, ConnectionError::peerEndedSession());
            co_return;
        }
        try {
            question->answer.succeed(answerOf(*received, question->requestID, question->asked, question->besideAsked));
        } catch (...) {
            question->answer.fail(std::current_exception());
        }
        if (!current())
            co_return;
        self->m_questionOnConnection.reset();
        // The other computer answers again.
        self->setAnswerOverdue(false);
    }
    if (current())
        self->setAskingPeer(false);
}

QCoro::Task<> ConnectionManager::endAtDeadline(QPointer<ConnectionManager> self, Clock& clock,
                                               std::shared_ptr<Question> question)
{
    co_await clock.sleep(question->deadline);
    question->answer.failWith(ConnectionError::peerNotAnswering());
    if (!self)
        co_return;
    // One still waiting for its turn leaves the queue: it will never be sent, and a peer that
    // stopped answering must not make the queue grow.
    std::erase(self->m_questions, question);
    if (self->m_questionOnConnection == question && !self->m_answerOverdue) {
        qCWarning(lcConnectionManager, "The destination did not answer a question within %lld s",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(question->deadline).count()));
        self->setAnswerOverdue(true);
    }
}

void ConnectionManager::keepWaitingForAnswer()
{
    if (!m_answerOverdue)
        return;
    setAnswerOverdue(false);
    if (m_questionOnConnection)
        endAtDeadline(this, m_clock, m_questionOnConnection);
}

QCoro::Task<> ConnectionManager::handOverToTransfer()
{
    m_handedOver = true;
    // Asked before, not sent yet: they will not be.
    for (const std::shared_ptr<Question>& question : m_questions)
        question->answer.failWith(ConnectionError::connectionFailed(QStringLiteral("The transfer has started")));
    m_questions.clear();
    if (!m_askingPeer)
        co_return;
    const Completion<> answersIn;
    m_answersIn.push_back(answersIn);
    co_await answersIn;
}

void ConnectionManager::endQuestions(const std::exception_ptr& error)
{
    std::deque<std::shared_ptr<Question>> waiting = std::exchange(m_questions, {});
    if (const std::shared_ptr<Question> asked = std::exchange(m_questionOnConnection, nullptr))
        asked->answer.fail(error);
    for (const std::shared_ptr<Question>& question : waiting)
        question->answer.fail(error);
    setAnswerOverdue(false);
    setAskingPeer(false);
}

void ConnectionManager::setAskingPeer(bool asking)
{
    updateProperty(this, m_askingPeer, asking, &ConnectionManager::askingPeerChanged);
    if (!asking) {
        for (const Completion<>& in : std::exchange(m_answersIn, {}))
            in.succeed();
    }
}

void ConnectionManager::setAnswerOverdue(bool overdue)
{
    updateProperty(this, m_answerOverdue, overdue, &ConnectionManager::answerOverdueChanged);
}

void ConnectionManager::completePairing()
{
    // The exchange read the last frame the watch would; the session is the engine's now.
    m_sourceWatch.reset();
    if (m_transferSession) {
        m_transferSession->setFrameLimit(std::nullopt);
        watchPairedPeer(m_transferSession);
    }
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

void ConnectionManager::watchPairedPeer(const std::shared_ptr<TransferSession>& session)
{
    QPointer<ConnectionManager> self(this);
    const std::weak_ptr<TransferSession> watched = session;
    session->whenEnded([self, watched](TransferSession::End end) {
        const std::shared_ptr<TransferSession> session = watched.lock();
        if (!self || !session)
            return;
        const ConnectionError why
            = end == TransferSession::End::peerClosed ? ConnectionError::peerEndedSession() : ConnectionError::peerLost();
        self->tellPairedPeerLeft(session, why);
    });
}

void ConnectionManager::tellPairedPeerLeft(const std::shared_ptr<TransferSession>& session, const ConnectionError& why)
{
    if (m_transferSession != session || std::exchange(m_pairedPeerLeftTold, true))
        return;
    qCInfo(lcConnectionManager, "The paired computer left: %s", qUtf8Printable(why.description()));
    Q_EMIT pairedPeerLeft(why);
}

void ConnectionManager::disconnect(DisconnectionReason reason)
{
    sayPairingEnded();
    m_chosenPeer.reset();
    dropConnection();
    setActiveTransport(std::nullopt);
    setSessionID(std::nullopt);
    setState(ConnectionState::disconnected(reason));
}

void ConnectionManager::sayPairingEnded()
{
    // The source changes its code only on this word: a connection that merely closes may be
    // anyone's.
    if (m_chosenPeer && !isPaired() && m_transferSession && m_transferSession->isConnected())
        endAndClose(m_transferSession);
}

void ConnectionManager::dropConnection()
{
    if (m_resolveResult) {
        m_resolveResult->failWith(TransferError::connectionCancelled());
        m_resolveResult.reset();
    }
    m_pendingResolve.reset();
    m_sourceWatch.reset();
    endQuestions(std::make_exception_ptr(TransferError::connectionCancelled()));
    m_handedOver = false;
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
    if (session != m_transferSession)
        m_pairedPeerLeftTold = false;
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

void ConnectionManager::noteFailedAttempt(const QString& address)
{
    if (m_failedAttemptAddresses.contains(address))
        return;
    QStringList addresses = m_failedAttemptAddresses;
    addresses.append(address);
    setFailedAttemptAddresses(addresses);
}

void ConnectionManager::setFailedAttemptAddresses(const QStringList& addresses)
{
    updateProperty(this, m_failedAttemptAddresses, addresses, &ConnectionManager::failedAttemptAddressesChanged);
}

void ConnectionManager::setIncomingPeerReady(bool ready)
{
    updateProperty(this, m_incomingPeerReady, ready, &ConnectionManager::incomingPeerReadyChanged);
}

void ConnectionManager::setDiscoveryFailure(const std::optional<QString>& failure)
{
    updateProperty(this, m_discoveryFailure, failure, &ConnectionManager::discoveryFailureChanged);
}

void ConnectionManager::setAdvertised(bool advertised)
{
    updateProperty(this, m_advertised, advertised, &ConnectionManager::advertisedChanged);
}

} // namespace zuvo
