#pragma once

#include "ConnectionManager/ThunderboltPeer.h"
#include "Platform/Clock.h"
#include "Platform/NetworkInterfaces.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

namespace zuvo {

// Watches for a Thunderbolt network link with a self-assigned IPv4 address by polling the
// interface list every 2 seconds. It only observes: the address it guesses for the other
// machine is shown, never connected to.
class ThunderboltDetector : public QObject {
    Q_OBJECT

public:
    using AddressSource = std::function<std::optional<std::vector<InterfaceAddress>>()>;

    static constexpr std::chrono::seconds kPollInterval{2};

    explicit ThunderboltDetector(Clock& clock = Clock::system(), AddressSource addresses = &NetworkInterfaces::addresses,
                                 QObject* parent = nullptr);

    const QList<ThunderboltPeer>& detectedPeers() const { return m_detectedPeers; }
    bool isMonitoring() const { return m_isMonitoring; }

    // Polls at once, then every 2 seconds; does nothing while already polling.
    void startMonitoring();
    // Stops polling and forgets the links without reporting them lost.
    void stopMonitoring();

    std::function<void(const ThunderboltPeer&)> onPeerDetected;
    std::function<void(const ThunderboltPeer&)> onPeerLost;

    // The links in an interface address list, in list order.
    static QList<ThunderboltPeer> scan(const std::vector<InterfaceAddress>& addresses);
    // The other end of a point-to-point link-local pair: .1 and .2 face each other, and any
    // other host number is assumed to face .1.
    static std::optional<QString> derivePeerIP(const QString& localIP);

Q_SIGNALS:
    void detectedPeersChanged();
    void isMonitoringChanged();

private:
    void poll();
    static QCoro::Task<> runPolling(QPointer<ThunderboltDetector> self, Clock& clock, quint64 generation);

    Clock& m_clock;
    AddressSource m_addresses;
    QList<ThunderboltPeer> m_detectedPeers;
    bool m_isMonitoring = false;
    // A stop or restart leaves the running poll loop of an older generation inert.
    quint64 m_generation = 0;
};

} // namespace zuvo
