/*
 * Simulates DNS-SD inside the process: registrations and test-added instances live in a
 * token-keyed map, and each change to that map is announced to the browsers of the matching type.
 * Every callback is posted to the event loop through later(), with the caller's handle as guard,
 * so a caller that drops its handle first never hears the answer. Destroying a registration handle
 * removes its service and announces the removal. Destroying a browse handle unlinks and deletes
 * its Browser. Failures set in failNextRegistration and failNextBrowse are used up by the next
 * call, while failResolve and holdResolve stay in force until cleared.
 */
#include "support/FakeDiscoveryBackend.h"

#include <QMetaObject>

namespace zuvo::test {

// Runs `f` from the event loop unless `guard` is gone by then.
static void later(QObject* guard, std::function<void()> f)
{
    QMetaObject::invokeMethod(guard, std::move(f), Qt::QueuedConnection);
}

// It is a QObject so that it can guard queued callbacks. Its destructor runs the cleanup it was
// given, and a default-made Handle has none.
class FakeDiscoveryBackend::Handle final : public QObject, public DiscoveryHandle {
public:
    explicit Handle(std::function<void()> onDestroy = {})
        : m_onDestroy(std::move(onDestroy))
    {
    }
    ~Handle() override
    {
        if (m_onDestroy)
            m_onDestroy();
    }

private:
    std::function<void()> m_onDestroy;
};

// Heap-allocated and deleted by its handle's cleanup. The lambdas that hold the raw pointer are
// guarded by that same handle, so they are dropped along with it.
struct FakeDiscoveryBackend::Browser {
    QString type;
    std::function<void(const BrowseEvent&)> onEvent;
    Handle* handle = nullptr;
};

std::unique_ptr<DiscoveryHandle> FakeDiscoveryBackend::registerService(const QString& instanceName, const QString& type,
                                                                       quint16 port,
                                                                       std::function<void(const RegistrationResult&)> onResult)
{
    // A failed registration adds no service and its handle has no cleanup. std::exchange clears
    // the text so that only this one call fails.
    if (!failNextRegistration.isEmpty()) {
        auto handle = std::make_unique<Handle>();
        const QString error = std::exchange(failNextRegistration, QString());
        later(handle.get(), [onResult, error] { onResult({std::nullopt, error}); });
        return handle;
    }
    // The registration is itself a service. The endpoint's last value, 1, matches the key of the
    // default "lo" entry in `interfaces`. addService queues the browsers' added events before the
    // result below is queued.
    const int token = addService({{instanceName, type, QStringLiteral("local."), 1u}, port, QHostAddress::LocalHost});
    // Registration ids and service tokens share one counter. On a fresh backend the first
    // registration gets token 1 and id 2.
    const int id = m_nextToken++;
    m_registrations[id] = token;
    // The cleanup captures `this`, so the backend must outlive every handle it gives out.
    auto handle = std::make_unique<Handle>([this, id, token] {
        m_registrations.erase(id);
        removeService(token);
    });
    // Success always reports the requested name unchanged.
    later(handle.get(), [onResult, instanceName] { onResult({instanceName, {}}); });
    return handle;
}

std::unique_ptr<DiscoveryHandle> FakeDiscoveryBackend::browse(const QString& type,
                                                              std::function<void(const BrowseEvent&)> onEvent)
{
    // The browser is listed before the failure check, so announce() and failBrowsers() reach it
    // even after a failed start.
    auto* browser = new Browser{type, std::move(onEvent), nullptr};
    auto handle = std::make_unique<Handle>([this, browser] {
        m_browsers.remove(browser);
        delete browser;
    });
    browser->handle = handle.get();
    m_browsers.push_back(browser);
    if (!failNextBrowse.isEmpty()) {
        const QString error = std::exchange(failNextBrowse, QString());
        later(handle.get(), [browser, error] {
            BrowseEvent event;
            event.kind = BrowseEvent::Kind::failed;
            event.error = error;
            browser->onEvent(event);
        });
        return handle;
    }
    // The current instances come as one batch.
    QList<Service> current = services();
    later(handle.get(), [browser, current] {
        // The third field is true for every snapshot entry except the last. With three entries of
        // the browsed type, the events for i=0 and i=1 carry true and the one for i=2 carries
        // false.
        for (qsizetype i = 0; i < current.size(); ++i) {
            if (current[i].endpoint.type != browser->type)
                continue;
            browser->onEvent({BrowseEvent::Kind::added, current[i].endpoint, i + 1 < current.size(), {}});
        }
    });
    return handle;
}

std::unique_ptr<DiscoveryHandle> FakeDiscoveryBackend::resolve(const ServiceEndpoint& endpoint,
                                                               std::function<void(const ResolveResult&)> onResult)
{
    // Held calls are counted too.
    ++resolveCount;
    auto handle = std::make_unique<Handle>();
    // No callback is queued, so onResult is never called for a held resolve.
    if (holdResolve)
        return handle;
    ResolveResult result;
    if (!failResolve.isEmpty()) {
        result.error = failResolve;
    } else {
        // The first service matching by name and type wins. The endpoint's other fields are
        // ignored, and the host is always "fake.local.".
        for (const auto& [token, service] : m_services) {
            if (service.endpoint.name == endpoint.name && service.endpoint.type == endpoint.type) {
                result.service = ResolvedService{QStringLiteral("fake.local."),
                                                 resolvePortOverride.value_or(service.port), service.address};
                break;
            }
        }
        // When no service matches, the answer is the "timed out" error.
        if (!result.service)
            result.error = QStringLiteral("timed out");
    }
    later(handle.get(), [onResult, result] { onResult(result); });
    return handle;
}

NetworkInterface FakeDiscoveryBackend::describeInterface(std::uint32_t interfaceIndex) const
{
    // An index with no entry yields a default-constructed NetworkInterface.
    return interfaces.value(interfaceIndex);
}

QList<FakeDiscoveryBackend::Service> FakeDiscoveryBackend::services() const
{
    QList<Service> out;
    // The result is in token order, which is the order in which services were added.
    for (const auto& [token, service] : m_services)
        out.append(service);
    return out;
}

int FakeDiscoveryBackend::addService(const Service& service)
{
    const int token = m_nextToken++;
    m_services[token] = service;
    announce(service, BrowseEvent::Kind::added);
    return token;
}

void FakeDiscoveryBackend::removeService(int token)
{
    const auto found = m_services.find(token);
    // Unknown or already-removed tokens are ignored, so a registration handle can still be
    // destroyed after the test removes its service by hand.
    if (found == m_services.end())
        return;
    // The service is copied before erase so that announce() still has it.
    const Service service = found->second;
    m_services.erase(found);
    announce(service, BrowseEvent::Kind::removed);
}

void FakeDiscoveryBackend::failBrowsers(const QString& error)
{
    // Every listed browser fails, whatever its type. The browsers stay listed and still receive
    // later announcements.
    for (Browser* browser : m_browsers) {
        later(browser->handle, [browser, error] {
            BrowseEvent event;
            event.kind = BrowseEvent::Kind::failed;
            event.error = error;
            browser->onEvent(event);
        });
    }
}

void FakeDiscoveryBackend::announce(const Service& service, BrowseEvent::Kind kind)
{
    for (Browser* browser : m_browsers) {
        if (browser->type != service.endpoint.type)
            continue;
        // The endpoint is copied into the lambda because the service may be gone by the time the
        // loop runs it.
        later(browser->handle, [browser, kind, endpoint = service.endpoint] {
            browser->onEvent({kind, endpoint, false, {}});
        });
    }
}

} // namespace zuvo::test
