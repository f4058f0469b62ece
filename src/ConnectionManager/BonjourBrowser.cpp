/*
 * Turns browse events for the service into a list of peers with one peer per host. Each added
 * instance is kept in m_results and resolved, and the resolved route may give its transport.
 * handOn rebuilds the list from the resolved instances and parses each name into a DiscoveredPeer.
 * It keeps one peer per host name and calls the update callback only when the fields shown have
 * changed. A removal drops the instance with its pending resolve; a browse failure ends browsing
 * and reports through onFailed.
 */
#include "ConnectionManager/BonjourBrowser.h"

#include "ConnectionManager/BonjourAdvertiser.h"
#include "Platform/Log.h"

#include <QHash>

#include <algorithm>

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcBrowser, "BonjourBrowser")

namespace {

// Ranks transports for deduplication: thunderbolt beats ethernet, which beats wifi, and an unknown
// transport loses to all of them.
int priority(const std::optional<ConnectionType>& transport)
{
    if (!transport)
        return 0;
    switch (*transport) {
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

// Clearing m_handedOn means the first non-empty list after a restart is always handed on.
void BonjourBrowser::start()
{
    m_results.clear();
    m_handedOn.clear();
    m_browse = m_backend.browse(QString::fromLatin1(BonjourAdvertiser::kServiceType),
                                [this](const BrowseEvent& event) { handleEvent(event); });
    qCInfo(lcBrowser, "Browser ready");
}

void BonjourBrowser::stop()
{
    m_browse.reset();
    m_results.clear();
    m_handedOn.clear();
}

void BonjourBrowser::handleEvent(const BrowseEvent& event)
{
    const auto seen = std::find_if(m_results.begin(), m_results.end(),
                                   [&](const Seen& each) { return each.endpoint == event.endpoint; });
    switch (event.kind) {
    case BrowseEvent::Kind::failed:
        qCCritical(lcBrowser, "Browser failed: %s", Log::privateUtf8(event.error).constData());
        // No further lists; the last one stays with the receiver.
        m_browse.reset();
        m_results.clear();
        if (onFailed)
            onFailed(event.error);
        return;
    case BrowseEvent::Kind::added:
        if (seen == m_results.end()) {
            // The entry holds its resolve handle, so erasing the entry on removal drops the
            // resolve as well.
            m_results.push_back({event.endpoint, nullptr, false, std::nullopt});
            m_results.back().resolve = m_backend.resolve(
                event.endpoint, [this, endpoint = event.endpoint](const ResolveResult& result) {
                    handleResolved(endpoint, result);
                });
        }
        break;
    case BrowseEvent::Kind::removed:
        if (seen != m_results.end())
            m_results.erase(seen);
        break;
    }
    // While the backend says more events follow, the list is not rebuilt; the last event of a
    // batch triggers a single handOn.
    if (event.moreComing)
        return;
    handOn();
}

void BonjourBrowser::handleResolved(const ServiceEndpoint& endpoint, const ResolveResult& result)
{
    // An instance that does not resolve, or whose route tells nothing, has the transport its
    // interfaces give.
    const std::optional<ConnectionType> link =
        result.service && linkTo ? linkTo(result.service->address) : std::nullopt;
    // Every entry with this endpoint is updated. A failed resolve still marks the entry resolved,
    // so the instance is listed with its interface-based transport.
    for (Seen& seen : m_results) {
        if (seen.endpoint == endpoint) {
            seen.resolved = true;
            seen.routedLink = link;
        }
    }
    handOn();
}

void BonjourBrowser::handOn()
{
    QList<Result> results;
    results.reserve(qsizetype(m_results.size()));
    for (const Seen& seen : m_results) {
        if (!seen.resolved)
            continue;
        Result result{seen.endpoint, {}, seen.routedLink};
        // Only the interface the instance was seen on is described. An endpoint without an index
        // has no interfaces, so its transport comes only from the route.
        if (seen.endpoint.interfaceIndex)
            result.interfaces.append(m_backend.describeInterface(*seen.endpoint.interfaceIndex));
        results.append(result);
    }
    const QList<DiscoveredPeer> peers = handleResults(results);
    QStringList shown;
    shown.reserve(peers.size());
    for (const DiscoveredPeer& peer : peers) {
        // A fingerprint of what a receiver shows: id, user, pairing code and instance name, joined
        // by newlines.
        shown.append(QStringList{peer.id, peer.username, peer.pairingCode.value_or(QString()), peer.endpoint.name}.join(
            QLatin1Char('\n')));
    }
    // An instance still resolving, or one more interface of a listed one, changes nothing.
    if (shown == m_handedOn)
        return;
    m_handedOn = shown;
    m_onPeersUpdated(peers);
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
    // "host|user|" splits into host, user and an empty third part, so there is no pairing code;
    // "host|user|code|" gives one. A name without "|" gets the user "Unknown".
    const QStringList parts = result.endpoint.name.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    DiscoveredPeer peer;
    peer.hostname = parts.value(0);
    peer.username = parts.size() >= 2 ? parts[1] : QStringLiteral("Unknown");
    if (parts.size() >= 3 && !parts[2].isEmpty())
        peer.pairingCode = parts[2];
    peer.transport = result.routedLink ? result.routedLink : classifyTransport(result.interfaces);
    // The id joins the host and the transport, such as "mac_ethernet", or "mac_network" when no
    // transport is known.
    peer.id = peer.hostname + QLatin1Char('_')
        + (peer.transport ? enumToString(*peer.transport) : QStringLiteral("network"));
    peer.endpoint = result.endpoint;
    return peer;
}

std::optional<ConnectionType> BonjourBrowser::classifyTransport(const QList<NetworkInterface>& interfaces)
{
    // The first thunderbolt or wired interface in list order decides. Wifi is chosen only when no
    // interface is either of those.
    for (const NetworkInterface& interface : interfaces) {
        if (NetworkInterfaces::isThunderboltLink(interface.name))
            return ConnectionType::thunderbolt;
        if (interface.kind == InterfaceKind::wiredEthernet)
            return ConnectionType::ethernet;
    }
    const bool wireless = std::any_of(interfaces.begin(), interfaces.end(),
                                      [](const NetworkInterface& interface) { return interface.kind == InterfaceKind::wifi; });
    return wireless ? std::optional(ConnectionType::wifi) : std::nullopt;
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
