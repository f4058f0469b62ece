#pragma once

#include "ConnectionManager/DiscoveryBackend.h"

#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QPointer>

#include <functional>
#include <list>

namespace zuvo::test {

// An in-process DNS-SD "network": services registered through it are seen by its browsers and
// resolve to a loopback address. Tests can also add instances of their own, fail operations
// and describe interfaces.
class FakeDiscoveryBackend final : public QObject, public DiscoveryBackend {
public:
    struct Service {
        ServiceEndpoint endpoint; // with the interface it is seen on
        quint16 port = 0;
        QHostAddress address = QHostAddress::LocalHost;
    };

    std::unique_ptr<DiscoveryHandle> registerService(const QString& instanceName, const QString& type, quint16 port,
                                                     std::function<void(const RegistrationResult&)> onResult) override;
    std::unique_ptr<DiscoveryHandle> browse(const QString& type,
                                            std::function<void(const BrowseEvent&)> onEvent) override;
    std::unique_ptr<DiscoveryHandle> resolve(const ServiceEndpoint& endpoint,
                                             std::function<void(const ResolveResult&)> onResult) override;
    NetworkInterface describeInterface(std::uint32_t interfaceIndex) const override;

    // Instances on the "network", registered or added.
    QList<Service> services() const;
    // Adds an instance from elsewhere; returns a token for removeService.
    int addService(const Service& service);
    void removeService(int token);
    void failBrowsers(const QString& error);

    // The next registration fails with this text.
    QString failNextRegistration;
    // The next browse fails with this text as it starts, as with no mDNS service to reach.
    QString failNextBrowse;
    // Resolving an endpoint fails with this text while it is set.
    QString failResolve;
    // Resolving never answers while set.
    bool holdResolve = false;
    // Every resolve answers with this port instead of the service's.
    std::optional<quint16> resolvePortOverride;
    QMap<std::uint32_t, NetworkInterface> interfaces{{1, {"lo", InterfaceKind::loopback}}};
    int liveRegistrations() const { return int(m_registrations.size()); }
    int resolveCount = 0;

private:
    struct Browser;
    class Handle;

    void announce(const Service& service, BrowseEvent::Kind kind);

    std::map<int, Service> m_services;
    std::map<int, int> m_registrations; // registration handle → service token
    std::list<Browser*> m_browsers;
    int m_nextToken = 1;
};

} // namespace zuvo::test
