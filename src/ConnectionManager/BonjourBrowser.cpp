#include "ConnectionManager/BonjourBrowser.h"

#include "ConnectionManager/BonjourAdvertiser.h"
#include "Platform/Log.h"

#include <QHash>

#include <algorithm>

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcBrowser, "BonjourBrowser")

namespace {

int priority(ConnectionType transport)
{
    switch (transport) {
    case ConnectionType::thunderbolt:
        return 3;
    case ConnectionType::ethernet:
        return 2;
    case ConnectionType::wifi:
        return 1;
    }
    return 0;
}

} // namespace

BonjourBrowser::BonjourBrowser(DiscoveryBackend& backend,
                               std::function<void(const QList<DiscoveredPeer>&)> onPeersUpdated, QObject* parent)
    : QObject(parent)
    , m_backend(backend)
    , m_onPeersUpdated(std::move(onPeersUpdated))
{
}

BonjourBrowser::~BonjourBrowser() = default;

void BonjourBrowser::start()
{
    m_results.clear();
    m_browse = m_backend.browse(QString::fromLatin1(BonjourAdvertiser::kServiceType),
                                [this](const BrowseEvent& event) { handleEvent(event); });
    qCInfo(lcBrowser, "Browser ready");
}

void BonjourBrowser::stop()
{
    m_browse.reset();
    m_results.clear();
}

void BonjourBrowser::handleEvent(const BrowseEvent& event)
{
    switch (event.kind) {
    case BrowseEvent::Kind::failed:
        qCCritical(lcBrowser, "Browser failed: %s", Log::privateUtf8(event.error).constData());
        // No further lists; the last one stays with the receiver.
        m_browse.reset();
        if (onFailed)
            onFailed(event.error);
        return;
    case BrowseEvent::Kind::added:
        if (!m_results.contains(event.endpoint))
            m_results.append(event.endpoint);
        break;
    case BrowseEvent::Kind::removed:
        m_results.removeAll(event.endpoint);
        break;
    }
    if (event.moreComing)
        return;

    QList<Result> results;
    results.reserve(m_results.size());
    for (const ServiceEndpoint& endpoint : std::as_const(m_results)) {
        Result result{endpoint, {}};
        if (endpoint.interfaceIndex)
            result.interfaces.append(m_backend.describeInterface(*endpoint.interfaceIndex));
        results.append(result);
    }
    m_onPeersUpdated(handleResults(results));
}

QList<DiscoveredPeer> BonjourBrowser::handleResults(const QList<Result>& results)
{
    QList<DiscoveredPeer> peers;
    peers.reserve(results.size());
    for (const Result& result : results)
        peers.append(peerFromResult(result));
    return deduplicateByHostname(peers);
}

DiscoveredPeer BonjourBrowser::peerFromResult(const Result& result)
{
    const QStringList parts = result.endpoint.name.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    DiscoveredPeer peer;
    peer.hostname = parts.value(0);
    peer.username = parts.size() >= 2 ? parts[1] : QStringLiteral("Unknown");
    if (parts.size() >= 3 && !parts[2].isEmpty())
        peer.pairingCode = parts[2];
    peer.transport = classifyTransport(result.interfaces);
    peer.id = peer.hostname + QLatin1Char('_') + enumToString(peer.transport);
    peer.endpoint = result.endpoint;
    return peer;
}

ConnectionType BonjourBrowser::classifyTransport(const QList<NetworkInterface>& interfaces)
{
    for (const NetworkInterface& interface : interfaces) {
        if (NetworkInterfaces::isThunderboltLink(interface.name))
            return ConnectionType::thunderbolt;
        if (interface.kind == InterfaceKind::wiredEthernet)
            return ConnectionType::ethernet;
    }
    return ConnectionType::wifi;
}

QList<DiscoveredPeer> BonjourBrowser::deduplicateByHostname(const QList<DiscoveredPeer>& peers)
{
    QList<DiscoveredPeer> kept;
    QHash<QString, qsizetype> indexByKey;
    for (const DiscoveredPeer& peer : peers) {
        const QString key = peer.hostname.toLower();
        const auto found = indexByKey.constFind(key);
        if (found == indexByKey.cend()) {
            indexByKey.insert(key, kept.size());
            kept.append(peer);
        } else if (priority(peer.transport) > priority(kept[*found].transport)) {
            kept[*found] = peer;
        }
    }
    // Plain code-point order, as the list is shown.
    std::stable_sort(kept.begin(), kept.end(), [](const DiscoveredPeer& a, const DiscoveredPeer& b) {
        return QString::compare(a.hostname, b.hostname, Qt::CaseSensitive) < 0;
    });
    return kept;
}

} // namespace zuvo
