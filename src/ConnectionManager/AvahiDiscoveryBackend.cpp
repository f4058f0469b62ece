/*
 * Implements service discovery over the DNS-SD C API: registering a service, browsing for
 * instances of a type, and resolving one instance to host, port and address. Each operation keeps
 * its DNSServiceRef in a ServiceRef, whose socket notifier runs DNSServiceProcessResult from the
 * event loop. The library's callbacks only record state; the real work, including the caller's
 * callback, is posted as a queued call on the same object. The caller owns each Registration,
 * Browse or Resolve through a DiscoveryHandle. Destroying that handle deallocates the refs and
 * drops the queued calls aimed at it.
 */
#include "ConnectionManager/DiscoveryBackend.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <dns_sd.h>

#include <arpa/inet.h>
#include <cstring>

namespace zuvo {

namespace {

// How long the address of a resolved host may take; the daemon's resolver gives up on a missing
// service by itself, but an address query would wait for ever.
constexpr int kResolveTimeoutMs = 10'000;

// Turns an error code into a sentence for the user. Codes without a case of their own fall back to
// a generic prefix and the raw number.
QString describe(DNSServiceErrorType error)
{
    switch (error) {
    case kDNSServiceErr_NameConflict:
        return QStringLiteral("the name is already in use on the network");
    case kDNSServiceErr_NoSuchName:
    case kDNSServiceErr_NoSuchRecord:
        return QStringLiteral("the service is no longer on the network");
    case kDNSServiceErr_BadParam:
        return QStringLiteral("invalid service name or type");
    case kDNSServiceErr_NoMemory:
        return QStringLiteral("out of memory");
    case kDNSServiceErr_Unknown:
        // What the compatibility library answers when it cannot reach the daemon.
        return QStringLiteral("the local-network discovery service (avahi-daemon) is not running or cannot be reached");
    default:
        return QStringLiteral("DNS-SD error %1").arg(error);
    }
}

// One DNSServiceRef whose socket is watched on the owning thread. The library's callbacks only
// record what they were told; the owner acts on it from a queued call, so nothing is destroyed
// while the library is still inside DNSServiceProcessResult.
class ServiceRef {
public:
    ServiceRef() = default;
    ~ServiceRef() { reset(); }
    ServiceRef(const ServiceRef&) = delete;
    ServiceRef& operator=(const ServiceRef&) = delete;

    // Hands the raw slot to a DNSService* call to fill. When that call fails, the callers set the
    // slot back to null, so reset does not deallocate a ref that was never made.
    DNSServiceRef* out() { return &m_ref; }
    explicit operator bool() const { return m_ref != nullptr; }

    // Must be called only after a successful create. If the ref has no socket,
    // kDNSServiceErr_Unknown is reported at once instead of watching. The notifier fires on the
    // context's thread. A processing error disables it, so a broken socket does not fire over and
    // over before the owner reacts.
    void watch(QObject* context, const std::function<void(DNSServiceErrorType)>& onSocketError)
    {
        const int fd = DNSServiceRefSockFD(m_ref);
        if (fd < 0) {
            onSocketError(kDNSServiceErr_Unknown);
            return;
        }
        m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, context, [this, onSocketError] {
            const DNSServiceErrorType error = DNSServiceProcessResult(m_ref);
            if (error != kDNSServiceErr_NoError) {
                m_notifier->setEnabled(false);
                onSocketError(error);
            }
        });
    }

    // The notifier goes first, so it stops watching the descriptor before DNSServiceRefDeallocate
    // closes it.
    void reset()
    {
        m_notifier.reset();
        if (m_ref)
            DNSServiceRefDeallocate(m_ref);
        m_ref = nullptr;
    }

private:
    DNSServiceRef m_ref = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// Publishes one service on any interface, with no TXT record. The registered name, or the failure,
// reaches onResult through a queued call.
class Registration final : public QObject, public DiscoveryHandle {
public:
    Registration(const QString& name, const QString& type, quint16 port,
                 std::function<void(const RegistrationResult&)> onResult)
        : m_onResult(std::move(onResult))
    {
        const QByteArray nameUtf8 = name.toUtf8();
        const QByteArray typeUtf8 = type.toUtf8();
        // The port is passed in network byte order, as the API requires.
        const DNSServiceErrorType error
            = DNSServiceRegister(m_ref.out(), 0, kDNSServiceInterfaceIndexAny, nameUtf8.constData(), typeUtf8.constData(),
                                 nullptr, nullptr, htons(port), 0, nullptr, &Registration::callback, this);
        // On failure the slot is cleared so reset skips it. The error is still delivered queued,
        // so it never arrives inside the constructor, before the caller holds the handle.
        if (error != kDNSServiceErr_NoError) {
            *m_ref.out() = nullptr;
            report({std::nullopt, describe(error)});
            return;
        }
        m_ref.watch(this, [this](DNSServiceErrorType e) { report({std::nullopt, describe(e)}); });
    }

private:
    // On a name conflict the library may rename the service, so the name reported here can differ
    // from the one asked for.
    static void DNSSD_API callback(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char* name,
                                   const char*, const char*, void* context)
    {
        auto* self = static_cast<Registration*>(context);
        if (error != kDNSServiceErr_NoError)
            self->report({std::nullopt, describe(error)});
        else
            self->report({QString::fromUtf8(name), {}});
    }

    // Queued so the receiver, which may destroy this object, never runs inside
    // DNSServiceProcessResult.
    void report(RegistrationResult result)
    {
        QMetaObject::invokeMethod(
            this, [this, result = std::move(result)] { m_onResult(result); }, Qt::QueuedConnection);
    }

    ServiceRef m_ref;
    std::function<void(const RegistrationResult&)> m_onResult;
};

class Browse final : public QObject, public DiscoveryHandle {
public:
    // Browses the type in the default domains on all interfaces. Every add, remove or failure
    // becomes a BrowseEvent that is delivered queued.
    Browse(const QString& type, std::function<void(const BrowseEvent&)> onEvent)
        : m_onEvent(std::move(onEvent))
    {
        const QByteArray typeUtf8 = type.toUtf8();
        const DNSServiceErrorType error = DNSServiceBrowse(m_ref.out(), 0, kDNSServiceInterfaceIndexAny,
                                                          typeUtf8.constData(), nullptr, &Browse::callback, this);
        if (error != kDNSServiceErr_NoError) {
            *m_ref.out() = nullptr;
            fail(error);
            return;
        }
        m_ref.watch(this, [this](DNSServiceErrorType e) { fail(e); });
    }

private:
    // With any interface, the same instance can be reported once per interface, each time with its
    // own index. moreComing lets the receiver wait for the end of a batch.
    static void DNSSD_API callback(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                   DNSServiceErrorType error, const char* name, const char* type, const char* domain,
                                   void* context)
    {
        auto* self = static_cast<Browse*>(context);
        if (error != kDNSServiceErr_NoError) {
            self->fail(error);
            return;
        }
        BrowseEvent event;
        event.kind = (flags & kDNSServiceFlagsAdd) ? BrowseEvent::Kind::added : BrowseEvent::Kind::removed;
        event.endpoint = {QString::fromUtf8(name), QString::fromUtf8(type), QString::fromUtf8(domain), interfaceIndex};
        event.moreComing = flags & kDNSServiceFlagsMoreComing;
        self->post(std::move(event));
    }

    // A failed event carries only the error text; its endpoint stays default.
    void fail(DNSServiceErrorType error)
    {
        BrowseEvent event;
        event.kind = BrowseEvent::Kind::failed;
        event.error = describe(error);
        post(std::move(event));
    }

    void post(BrowseEvent event)
    {
        QMetaObject::invokeMethod(
            this, [this, event = std::move(event)] { m_onEvent(event); }, Qt::QueuedConnection);
    }

    ServiceRef m_ref;
    std::function<void(const BrowseEvent&)> m_onEvent;
};

// Resolves an instance to its host and port, then asks for the host's address records through
// the daemon (never the machine's name-service configuration). The first address wins; IPv4
// and IPv6 are asked at once.
class Resolve final : public QObject, public DiscoveryHandle {
public:
    // A missing interface index means any interface. The timer is started once and never
    // restarted, so the resolve and the address queries share one overall ten-second limit.
    Resolve(const ServiceEndpoint& endpoint, std::function<void(const ResolveResult&)> onResult)
        : m_interfaceIndex(endpoint.interfaceIndex.value_or(kDNSServiceInterfaceIndexAny))
        , m_onResult(std::move(onResult))
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, this,
                         [this] { finish({std::nullopt, QStringLiteral("the service did not resolve in time")}); });
        m_timer.start(kResolveTimeoutMs);

        // The QByteArray temporaries live until the end of the full expression, so their pointers
        // stay valid for the call.
        const DNSServiceErrorType error = DNSServiceResolve(
            m_resolve.out(), 0, m_interfaceIndex, endpoint.name.toUtf8().constData(),
            endpoint.type.toUtf8().constData(), endpoint.domain.toUtf8().constData(), &Resolve::resolved, this);
        if (error != kDNSServiceErr_NoError) {
            *m_resolve.out() = nullptr;
            failLater(error);
            return;
        }
        m_resolve.watch(this, [this](DNSServiceErrorType e) { failLater(e); });
    }

private:
    // Only the first answer is kept; later answers, for example from other interfaces, are
    // ignored. The port arrives in network order. The address queries start from a queued call, so
    // the resolve ref is not deallocated inside its own callback.
    static void DNSSD_API resolved(DNSServiceRef, DNSServiceFlags, uint32_t interfaceIndex, DNSServiceErrorType error,
                                   const char*, const char* hostTarget, uint16_t port, uint16_t, const unsigned char*,
                                   void* context)
    {
        auto* self = static_cast<Resolve*>(context);
        if (error != kDNSServiceErr_NoError) {
            self->failLater(error);
            return;
        }
        if (self->m_service)
            return;
        self->m_service = ResolvedService{QString::fromUtf8(hostTarget), ntohs(port), {}};
        // An index of 0 means any interface, so in that case the index asked for is kept.
        if (interfaceIndex != 0)
            self->m_interfaceIndex = interfaceIndex;
        QMetaObject::invokeMethod(self, [self] { self->queryAddresses(); }, Qt::QueuedConnection);
    }

    // Stops the resolve, then starts an A query and an AAAA query for the host on the same
    // interface. If only one of them starts, the other's error is dropped. Only when neither
    // starts is the last error reported.
    void queryAddresses()
    {
        m_resolve.reset();
        const QByteArray host = m_service->hostTarget.toUtf8();
        bool anyStarted = false;
        DNSServiceErrorType lastError = kDNSServiceErr_NoError;
        for (auto [ref, type] : {std::pair{&m_queryA, kDNSServiceType_A}, std::pair{&m_queryAAAA, kDNSServiceType_AAAA}}) {
            const DNSServiceErrorType error = DNSServiceQueryRecord(ref->out(), 0, m_interfaceIndex, host.constData(),
                                                                    type, kDNSServiceClass_IN, &Resolve::answered, this);
            if (error != kDNSServiceErr_NoError) {
                *ref->out() = nullptr;
                lastError = error;
                continue;
            }
            anyStarted = true;
            ref->watch(this, [this](DNSServiceErrorType e) { failLater(e); });
        }
        if (!anyStarted)
            failLater(lastError);
    }

    // Takes the first usable address record. Removals, errors and records of an unexpected size
    // are skipped. m_answered ignores every later answer while the finishing call is still queued.
    static void DNSSD_API answered(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                   DNSServiceErrorType error, const char*, uint16_t type, uint16_t, uint16_t length,
                                   const void* data, uint32_t, void* context)
    {
        auto* self = static_cast<Resolve*>(context);
        if (error != kDNSServiceErr_NoError || !(flags & kDNSServiceFlagsAdd) || self->m_answered)
            return;
        QHostAddress address;
        if (type == kDNSServiceType_A && length == 4) {
            quint32 ipv4 = 0;
            // memcpy is used because the record data need not be aligned. The data is in network
            // order, hence ntohl.
            std::memcpy(&ipv4, data, 4);
            address = QHostAddress(ntohl(ipv4));
        } else if (type == kDNSServiceType_AAAA && length == 16) {
            address = QHostAddress(static_cast<const quint8*>(data));
            // A link-local IPv6 address cannot be used without its interface. The scope is set to
            // the answering interface or, if that is 0, to the resolved one.
            if (address.isLinkLocal())
                address.setScopeId(QString::number(interfaceIndex ? interfaceIndex : self->m_interfaceIndex));
        } else {
            return;
        }
        self->m_answered = true;
        ResolvedService service = *self->m_service;
        service.address = address;
        QMetaObject::invokeMethod(
            self, [self, service] { self->finish({service, {}}); }, Qt::QueuedConnection);
    }

    // Queued because finish deallocates refs that may be processing this very call.
    void failLater(DNSServiceErrorType error)
    {
        QMetaObject::invokeMethod(
            this, [this, error] { finish({std::nullopt, describe(error)}); }, Qt::QueuedConnection);
    }

    // Runs at most once: whichever comes first of the address, an error or the timeout decides the
    // result, and the rest are ignored. The timer and every ref are stopped before onResult,
    // because onResult may destroy this object.
    void finish(const ResolveResult& result)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_timer.stop();
        m_resolve.reset();
        m_queryA.reset();
        m_queryAAAA.reset();
        m_onResult(result);
    }

    uint32_t m_interfaceIndex;
    std::function<void(const ResolveResult&)> m_onResult;
    QTimer m_timer;
    ServiceRef m_resolve;
    ServiceRef m_queryA;
    ServiceRef m_queryAAAA;
    std::optional<ResolvedService> m_service;
    bool m_answered = false;
    bool m_finished = false;
};

// Creates one wrapper object per operation; the handle returned to the caller controls how long it
// lives.
class AvahiDiscoveryBackend final : public DiscoveryBackend {
public:
    std::unique_ptr<DiscoveryHandle> registerService(const QString& instanceName, const QString& type, quint16 port,
                                                     std::function<void(const RegistrationResult&)> onResult) override
    {
        return std::make_unique<Registration>(instanceName, type, port, std::move(onResult));
    }

    std::unique_ptr<DiscoveryHandle> browse(const QString& type,
                                            std::function<void(const BrowseEvent&)> onEvent) override
    {
        return std::make_unique<Browse>(type, std::move(onEvent));
    }

    std::unique_ptr<DiscoveryHandle> resolve(const ServiceEndpoint& endpoint,
                                             std::function<void(const ResolveResult&)> onResult) override
    {
        return std::make_unique<Resolve>(endpoint, std::move(onResult));
    }

    NetworkInterface describeInterface(std::uint32_t interfaceIndex) const override
    {
        return NetworkInterfaces::byIndex(interfaceIndex);
    }
};

} // namespace

std::unique_ptr<DiscoveryBackend> DiscoveryBackend::makeAvahi()
{
    // The compatibility library warns on stderr once per process unless told the caller knows.
    qputenv("AVAHI_COMPAT_NOWARN", "1");
    return std::make_unique<AvahiDiscoveryBackend>();
}

} // namespace zuvo
