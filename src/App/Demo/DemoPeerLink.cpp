/*
 * Serves as the demonstration's peer link in both roles, with no network and no transfer
 * connection. As destination, browse() publishes three fixed sources to the connection manager,
 * connect() stores the chosen source's code and hands it to the pairing manager, and prove()
 * confirms the pairing only if the typed code matches. So connect() must run before prove(), or
 * the expected code is still empty. As source, connectDestination() enables canAsk(), ask()
 * returns the fixed destinationAnswer(), and playTransfer() hands the progress to DemoTransfer.
 */
#include "App/Demo/DemoPeerLink.h"

#include "App/Demo/DemoAccountListing.h"
#include "App/Demo/DemoStory.h"
#include "App/Demo/DemoTransfer.h"
#include "App/Session.h"
#include "ConnectionManager/ConnectionError.h"

namespace zuvo {

namespace {

// The endpoint name is built from the host and user names, each followed by a bar.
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

DemoPeerLink::DemoPeerLink(Session& session)
    : m_session(session)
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

PreFlightConflictResponse DemoPeerLink::destinationAnswer()
{
    PreFlightConflictResponse answer;
    answer.hostname = QString::fromUtf8(kDestinationHostName);
    MachineAccounts accounts;
    accounts.accounts = DemoAccountListing::destinationAccounts();
    // Relies on destinationAccounts() returning at least one account, since first() on an empty
    // list is not allowed; the first one becomes the chosen account.
    accounts.chosen = accounts.accounts.first().username;
    accounts.chosenHasFiles = false;
    answer.homeAccess = HomeAccess{*accounts.chosen, *accounts.chosen, true};
    answer.accounts = std::move(accounts);
    // The free and total bytes come from the same DemoStory figures the rest of the story uses, so
    // the answer and the story agree on the destination's disk.
    const VolumeCapacity space = DemoStory::destinationSpace();
    answer.freeBytes = space.freeBytes;
    answer.totalBytes = space.totalBytes;
    answer.deviceManagementEnrolled = true;
    return answer;
}

void DemoPeerLink::browse()
{
    // Leaving discovery emptied the list; the demonstration's sources come back each time.
    m_session.connectionManager().setDiscoveredPeers(peers());
}

std::optional<QString> DemoPeerLink::discoveryFailure() const
{
    return std::nullopt;
}

std::optional<QString> DemoPeerLink::codeOf(const DiscoveredPeer& peer) const
{
    // Every entry of peers() carries kPairingCode, so the fallback applies only to a peer built
    // without a code.
    return peer.pairingCode.value_or(QString::fromLatin1(kFallbackPairingCode));
}

QCoro::Task<> DemoPeerLink::connect(DiscoveredPeer peer)
{
    // The dereference holds because codeOf() always returns a value.
    m_expectedCode = *codeOf(peer);
    ConnectionManager& connection = m_session.connectionManager();
    connection.setActiveTransport(peer.transport);
    connection.pairingManager().acceptPeerCode(m_expectedCode);
    co_return;
}

QCoro::Task<> DemoPeerLink::reconnect(DiscoveredPeer)
{
    co_return;
}

QCoro::Task<> DemoPeerLink::prove(QString code)
{
    // Any code other than the one stored by connect() throws; before any connect() the stored code
    // is empty.
    if (code != m_expectedCode)
        throw ConnectionError::pairingMismatch();
    PairingManager& pairing = m_session.connectionManager().pairingManager();
    pairing.confirmLocally();
    pairing.confirmRemotely();
    co_return;
}

void DemoPeerLink::announce(const QString&, const QString&)
{
}

void DemoPeerLink::renewCode()
{
    m_session.connectionManager().pairingManager().acceptPeerCode(QString::fromLatin1(kPairingCode));
}

PeerStandIn* DemoPeerLink::standIn()
{
    // The same object plays both parts, since this class also derives from PeerStandIn.
    return this;
}

void DemoPeerLink::connectDestination()
{
    m_destinationConnected = true;
    // The flag is set before the code is renewed, and from then on canAsk() reports true.
    renewCode();
}

void DemoPeerLink::typeShownCode()
{
    PairingManager& pairing = m_session.connectionManager().pairingManager();
    pairing.confirmLocally();
    pairing.confirmRemotely();
}

bool DemoPeerLink::isLive() const
{
    return true;
}

std::shared_ptr<TransferConnection> DemoPeerLink::connection() const
{
    return nullptr;
}

bool DemoPeerLink::canAsk() const
{
    // Stays false until connectDestination() runs, so no question is answered before a destination
    // has connected.
    return m_destinationConnected;
}

QCoro::Task<PreFlightConflictResponse> DemoPeerLink::ask(QStringList, std::optional<MachineAccounts>,
                                                         std::chrono::milliseconds, QList<QStringList>)
{
    // Every argument is ignored; each call returns the same fixed answer.
    co_return destinationAnswer();
}

bool DemoPeerLink::playTransfer(std::shared_ptr<TransferProgress> progress)
{
    DemoTransfer::start(m_session, std::move(progress));
    // Always reports that the transfer has started, since DemoTransfer runs on by itself.
    return true;
}

} // namespace zuvo
