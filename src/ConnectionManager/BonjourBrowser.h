#pragma once

#include "ConnectionManager/DiscoveredPeer.h"
#include "ConnectionManager/DiscoveryBackend.h"
#include "Platform/NetworkLink.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zuvo {

// The destination's browser for "_zuvo._tcp". After every change of the browse results it
// hands the complete list of sources on: one peer per host name (ignoring case) over its best
// transport, sorted by host name. An instance is listed once it has been resolved (or could
// not be), so that the link that routes to its address names its transport from the start and
// its id never changes. Stopping (or destroying) it ends the browse.
class BonjourBrowser : public QObject {
    Q_OBJECT

public:
    // One instance as seen over the interfaces listed.
    struct Result {
        ServiceEndpoint endpoint;
        QList<NetworkInterface> interfaces;
        // The link the route to the instance's resolved address takes, once it is known.
        std::optional<ConnectionType> routedLink;
    };

    BonjourBrowser(DiscoveryBackend& backend, std::function<void(const QList<DiscoveredPeer>&)> onPeersUpdated,
                   QObject* parent = nullptr);
    ~BonjourBrowser() override;

    bool isBrowsing() const { return m_browse != nullptr; }

    void start();
    void stop();

    // The browse could not start or stopped working (the mDNS service cannot be reached); the
    // browse has ended by then.
    std::function<void(const QString& reason)> onFailed;
    // The link a connection to an address would take; tests replace it.
    std::function<std::optional<ConnectionType>(const QHostAddress&)> linkTo = [](const QHostAddress& address) {
        return NetworkLink::ofPeerAddress(address.toString());
    };

    static QList<DiscoveredPeer> handleResults(const QList<Result>& results);
    // Splits "host|user|code": a missing user is "Unknown", an empty or missing code is none.
    // The routed link names the transport; without one, the interfaces do.
    static DiscoveredPeer peerFromResult(const Result& result);
    // The first interface that is a Thunderbolt link or wired Ethernet decides; otherwise wifi
    // when one is Wi-Fi, and nothing when none tells.
    static std::optional<ConnectionType> classifyTransport(const QList<NetworkInterface>& interfaces);
    static QList<DiscoveredPeer> deduplicateByHostname(const QList<DiscoveredPeer>& peers);

private:
    // One instance on one interface, as long as the browse lists it.
    struct Seen {
        ServiceEndpoint endpoint;
        std::unique_ptr<DiscoveryHandle> resolve;
        bool resolved = false;
        std::optional<ConnectionType> routedLink;
    };

    void handleEvent(const BrowseEvent& event);
    void handleResolved(const ServiceEndpoint& endpoint, const ResolveResult& result);
    void handOn();

    DiscoveryBackend& m_backend;
    std::function<void(const QList<DiscoveredPeer>&)> m_onPeersUpdated;
    std::unique_ptr<DiscoveryHandle> m_browse;
    // Current results in the order they appeared.
    std::vector<Seen> m_results;
    // What the list last handed on showed of each peer.
    QStringList m_handedOn;
};

} // namespace zuvo
