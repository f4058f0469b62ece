/*
 * Polls the interface address list in a coroutine loop, turns each up-and-running link-local IPv4
 * address on a Thunderbolt link into a peer, and reports every newly seen and every vanished peer
 * through the callbacks before storing the new list and signalling. A generation counter binds
 * each loop to one start, so a stop or restart ends the older loop at its next wake.
 */
#include "ConnectionManager/ThunderboltDetector.h"

#include "Platform/Log.h"

#include <net/if.h>
#include <sys/socket.h>

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcThunderbolt, "Thunderbolt")

ThunderboltDetector::ThunderboltDetector(Clock& clock, AddressSource addresses, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_addresses(std::move(addresses))
{
}

void ThunderboltDetector::startMonitoring()
{
    if (m_isMonitoring)
        return;
    m_isMonitoring = true;
    Q_EMIT isMonitoringChanged();
    // The loop gets the new generation; a detector destroyed mid-sleep is caught by the QPointer
    // check.
    runPolling(this, m_clock, ++m_generation);
}

void ThunderboltDetector::stopMonitoring()
{
    ++m_generation;
    if (m_isMonitoring) {
        m_isMonitoring = false;
        Q_EMIT isMonitoringChanged();
    }
    if (!m_detectedPeers.isEmpty()) {
        m_detectedPeers.clear();
        Q_EMIT detectedPeersChanged();
    }
}

QCoro::Task<> ThunderboltDetector::runPolling(QPointer<ThunderboltDetector> self, Clock& clock, quint64 generation)
{
    for (;;) {
        // Checked after each sleep, so a stopped loop can stay suspended until its sleep ends, but
        // then returns without polling.
        if (!self || self->m_generation != generation)
            co_return;
        self->poll();
        co_await clock.sleep(kPollInterval);
    }
}

void ThunderboltDetector::poll()
{
    const auto addresses = m_addresses();
    // A source that yields nothing counts as no links: every known peer is then reported lost.
    const QList<ThunderboltPeer> found = addresses ? scan(*addresses) : QList<ThunderboltPeer>{};
    const QList<ThunderboltPeer> previous = m_detectedPeers;
    // A callback may stop monitoring or drop the detector.
    QPointer<ThunderboltDetector> self(this);
    for (const ThunderboltPeer& peer : found) {
        if (previous.contains(peer))
            continue;
        qCInfo(lcThunderbolt, "Thunderbolt peer detected: %s → %s", Log::privateUtf8(peer.interfaceName).constData(),
               Log::privateUtf8(peer.peerIP).constData());
        if (onPeerDetected)
            onPeerDetected(peer);
        if (!self)
            return;
    }
    for (const ThunderboltPeer& peer : previous) {
        if (found.contains(peer))
            continue;
        qCInfo(lcThunderbolt, "Thunderbolt peer lost: %s", Log::privateUtf8(peer.interfaceName).constData());
        if (onPeerLost)
            onPeerLost(peer);
        if (!self)
            return;
    }
    // A callback that stopped monitoring has already cleared the list, which must not be refilled
    // here.
    if (found != m_detectedPeers && m_isMonitoring) {
        m_detectedPeers = found;
        Q_EMIT detectedPeersChanged();
    }
}

QList<ThunderboltPeer> ThunderboltDetector::scan(const std::vector<InterfaceAddress>& addresses)
{
    QList<ThunderboltPeer> out;
    for (const InterfaceAddress& address : addresses) {
        if (!NetworkInterfaces::isThunderboltLink(address.interfaceName))
            continue;
        if (address.family != AF_INET)
            continue;
        // Both flags are required; an interface that is up but not running is skipped.
        if ((address.flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING))
            continue;
        if (!address.ipv4.startsWith(QStringLiteral("169.254.")))
            continue;
        if (const auto peerIP = derivePeerIP(address.ipv4))
            out.append({address.interfaceName, *peerIP});
    }
    return out;
}

std::optional<QString> ThunderboltDetector::derivePeerIP(const QString& localIP)
{
    const QStringList parts = localIP.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return std::nullopt;
    bool ok = false;
    const qlonglong last = parts[3].toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    const QString peerLast = last == 1 ? QStringLiteral("2") : QStringLiteral("1");
    return QStringList{parts[0], parts[1], parts[2], peerLast}.join(QLatin1Char('.'));
}

} // namespace zuvo
