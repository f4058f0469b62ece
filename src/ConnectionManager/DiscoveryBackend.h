#pragma once

#include "ConnectionManager/ServiceEndpoint.h"
#include "Platform/NetworkInterfaces.h"

#include <QHostAddress>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zuvo {

// A running registration, browse or resolve. Destroying it stops the operation; its callback is
// never called after that.
class DiscoveryHandle {
public:
    virtual ~DiscoveryHandle() = default;
};

struct RegistrationResult {
    // The name the service was published under; absent when registration failed.
    std::optional<QString> registeredName;
    QString error;
};

struct BrowseEvent {
    enum class Kind { added, removed, failed };
    Kind kind = Kind::added;
    // With the interface the instance was seen on.
    ServiceEndpoint endpoint;
    // More events of the same batch follow at once.
    bool moreComing = false;
    QString error;
};

struct ResolvedService {
    QString hostTarget;
    quint16 port = 0;
    QHostAddress address;
};

struct ResolveResult {
    std::optional<ResolvedService> service;
    QString error;
};

// DNS-SD as the advertiser, the browser and the connection manager need it. Callbacks arrive on
// the thread that started the operation, from its event loop, never from inside the call that
// started it.
class DiscoveryBackend {
public:
    virtual ~DiscoveryBackend() = default;

    virtual std::unique_ptr<DiscoveryHandle> registerService(const QString& instanceName, const QString& type,
                                                             quint16 port,
                                                             std::function<void(const RegistrationResult&)> onResult) = 0;
    virtual std::unique_ptr<DiscoveryHandle> browse(const QString& type,
                                                    std::function<void(const BrowseEvent&)> onEvent) = 0;
    // The instance's host and port, and an address of that host to connect to.
    virtual std::unique_ptr<DiscoveryHandle> resolve(const ServiceEndpoint& endpoint,
                                                     std::function<void(const ResolveResult&)> onResult) = 0;
    virtual NetworkInterface describeInterface(std::uint32_t interfaceIndex) const = 0;

    // The system's mDNS responder (avahi-daemon) through its DNS-SD compatible library.
    static std::unique_ptr<DiscoveryBackend> makeAvahi();
};

} // namespace zuvo
