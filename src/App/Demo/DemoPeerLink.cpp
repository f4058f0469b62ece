#include "App/Demo/DemoPeerLink.h"

#include "ConnectionManager/ConnectionError.h"
#include "ConnectionManager/ConnectionManager.h"

namespace zuvo {

namespace {

DiscoveredPeer demoPeer(const char* id, const char* hostname, const char* username, ConnectionType transport)
{
    DiscoveredPeer peer;
    peer.id = QString::fromUtf8(id);
    peer.hostname = QString::fromUtf8(hostname);
    peer.username = QString::fromUtf8(username);
    // Never resolved: a demonstration opens no connection.
    peer.endpoint = ServiceEndpoint{peer.hostname + QLatin1Char('|') + peer.username + QLatin1Char('|'),
                                    QStringLiteral("_zuvo._tcp"), QStringLiteral("local."), std::nullopt};
    peer.transport = transport;
    peer.pairingCode = QString::fromLatin1(DemoPeerLink::kPairingCode);
    return peer;
}

} // namespace

DemoPeerLink::DemoPeerLink(ConnectionManager& connection)
    : m_connection(connection)
{
}

const QList<DiscoveredPeer>& DemoPeerLink::peers()
{
    static const QList<DiscoveredPeer> peers{
        demoPeer("Mayas-Laptop_thunderbolt", "Maya's Laptop", "Maya", ConnectionType::thunderbolt),
        demoPeer("Priyas-Desktop_wifi", "Priya's Desktop", "Priya", ConnectionType::wifi),
        demoPeer("Office-Desktop_ethernet", "Office Desktop", "Admin", ConnectionType::ethernet),
    };
    return peers;
}

void DemoPeerLink::browse()
{
    // Leaving discovery emptied the list; the demonstration's sources come back each time.
    m_connection.setDiscoveredPeers(peers());
}

std::optional<QString> DemoPeerLink::discoveryFailure() const
{
    return std::nullopt;
}

std::optional<QString> DemoPeerLink::codeOf(const DiscoveredPeer& peer) const
{
    return peer.pairingCode.value_or(QString::fromLatin1(kFallbackPairingCode));
}

QCoro::Task<> DemoPeerLink::connect(DiscoveredPeer peer)
{
    m_expectedCode = *codeOf(peer);
    m_connection.setActiveTransport(peer.transport);
    m_connection.pairingManager().acceptPeerCode(m_expectedCode);
    co_return;
}

QCoro::Task<> DemoPeerLink::reconnect(DiscoveredPeer)
{
    co_return;
}

QCoro::Task<> DemoPeerLink::prove(QString code)
{
    if (code != m_expectedCode)
        throw ConnectionError::pairingMismatch();
    PairingManager& pairing = m_connection.pairingManager();
    pairing.confirmLocally();
    pairing.confirmRemotely();
    co_return;
}

bool DemoPeerLink::isLive() const
{
    return true;
}

std::shared_ptr<TransferConnection> DemoPeerLink::connection() const
{
    return nullptr;
}

} // namespace zuvo
