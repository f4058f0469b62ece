#include "App/NetworkPeerLink.h"

#include "ConnectionManager/ConnectionManager.h"

namespace zuvo {

NetworkPeerLink::NetworkPeerLink(ConnectionManager& connection)
    : m_connection(connection)
{
}

void NetworkPeerLink::browse()
{
    m_connection.startDiscovery();
}

std::optional<QString> NetworkPeerLink::discoveryFailure() const
{
    return m_connection.discoveryFailure();
}

std::optional<QString> NetworkPeerLink::codeOf(const DiscoveredPeer& peer) const
{
    // The code travels with the discovered peer itself, so a peer that brought none gives nullopt.
    return peer.pairingCode;
}

QCoro::Task<> NetworkPeerLink::connect(DiscoveredPeer peer)
{
    co_await m_connection.connectToPeer(peer);
}

QCoro::Task<> NetworkPeerLink::reconnect(DiscoveredPeer peer)
{
    // Connecting again takes the same path as the first connect: the manager gets the same peer
    // either way.
    co_await m_connection.connectToPeer(peer);
}

QCoro::Task<> NetworkPeerLink::prove(QString code)
{
    co_await m_connection.sendPairingConfirm(code);
}

void NetworkPeerLink::announce(const QString& host, const QString& user)
{
    m_connection.startAdvertising(host, user);
}

void NetworkPeerLink::renewCode()
{
    // A destination that came back first after the window closed began a session with a new
    // code, which it may be typing already: that code is the one to show.
    const PairingManager& pairing = m_connection.pairingManager();
    // A new session starts only when there is no code or the live session accepts no more
    // attempts; otherwise the code already shown stays valid.
    if (!pairing.pairingCode() || !pairing.acceptsAttempts())
        m_connection.startNewPairingSession();
}

PeerStandIn* NetworkPeerLink::standIn()
{
    return nullptr;
}

bool NetworkPeerLink::isLive() const
{
    const std::shared_ptr<TransferSession>& session = m_connection.transferSession();
    // Being live needs a session that is also connected, while canAsk below only needs a session
    // to exist.
    return session && session->isConnected();
}

std::shared_ptr<TransferConnection> NetworkPeerLink::connection() const
{
    return m_connection.transferSession();
}

bool NetworkPeerLink::canAsk() const
{
    return m_connection.transferSession() != nullptr;
}

QCoro::Task<PreFlightConflictResponse> NetworkPeerLink::ask(QStringList paths, std::optional<MachineAccounts> accounts,
                                                            std::chrono::milliseconds deadline,
                                                            QList<QStringList> besideNames)
{
    // Made outside the co_await: GCC 12 destroys temporaries of an awaited expression twice.
    QCoro::Task<PreFlightConflictResponse> asking = m_connection.requestPreFlightConflicts(
        std::move(paths), std::move(accounts), deadline, std::move(besideNames));
    co_return co_await std::move(asking);
}

bool NetworkPeerLink::playTransfer(std::shared_ptr<TransferProgress>)
{
    return false;
}

} // namespace zuvo
