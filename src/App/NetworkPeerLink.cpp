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
    return peer.pairingCode;
}

QCoro::Task<> NetworkPeerLink::connect(DiscoveredPeer peer)
{
    co_await m_connection.connectToPeer(peer);
}

QCoro::Task<> NetworkPeerLink::reconnect(DiscoveredPeer peer)
{
    co_await m_connection.connectToPeer(peer);
}

QCoro::Task<> NetworkPeerLink::prove(QString code)
{
    co_await m_connection.sendPairingConfirm(code);
}

bool NetworkPeerLink::isLive() const
{
    const std::shared_ptr<TransferSession>& session = m_connection.transferSession();
    return session && session->isConnected();
}

std::shared_ptr<TransferConnection> NetworkPeerLink::connection() const
{
    return m_connection.transferSession();
}

} // namespace zuvo
