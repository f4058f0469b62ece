#pragma once

#include "ConnectionManager/DiscoveredPeer.h"
#include "ConnectionManager/DiscoveryBackend.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>

namespace zuvo {

// The destination's browser for "_zuvo._tcp". After every change of the browse results it
// hands the complete list of sources on: one peer per host name (ignoring case) over its best
// transport, sorted by host name. Stopping (or destroying) it ends the browse.
class BonjourBrowser : public QObject {
    Q_OBJECT

public:
    // One instance as seen over the interfaces listed.
    struct Result {
        ServiceEndpoint endpoint;
        QList<NetworkInterface> interfaces;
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

    static QList<DiscoveredPeer> handleResults(const QList<Result>& results);
    // Splits "host|user|code": a missing user is "Unknown", an empty or missing code is none.
    static DiscoveredPeer peerFromResult(const Result& result);
    // The first interface that is a Thunderbolt link or wired Ethernet decides; otherwise wifi.
    static ConnectionType classifyTransport(const QList<NetworkInterface>& interfaces);
    static QList<DiscoveredPeer> deduplicateByHostname(const QList<DiscoveredPeer>& peers);

private:
    void handleEvent(const BrowseEvent& event);

    DiscoveryBackend& m_backend;
    std::function<void(const QList<DiscoveredPeer>&)> m_onPeersUpdated;
    std::unique_ptr<DiscoveryHandle> m_browse;
    // Current results, one per instance and interface, in the order they appeared.
    QList<ServiceEndpoint> m_results;
};

} // namespace zuvo
