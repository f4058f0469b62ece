/*
 * Keeps the helper client's lazy connection, its cached availability verdict and its list of
 * waiting requests. rawProxy opens a connection only when none is held and routes that
 * connection's unreachable report to connectionUnreachable. connectionUnreachable forgets the
 * connection and fails every request that InFlight registered for it. getHelperIfAvailable settles
 * the verdict with a version probe bounded by the ping time-out, and invalidate clears both the
 * verdict and the connection.
 */
#include "Helpers/HelperInstaller.h"

#include "Helpers/DBusHelperConnector.h"
#include "Platform/Log.h"

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcHelperInstaller, "HelperInstaller")

HelperInstaller::HelperInstaller(std::shared_ptr<HelperConnector> connector, Clock& clock,
                                 std::chrono::milliseconds pingTimeout, std::chrono::milliseconds defaultCallTimeout)
    : m_connector(std::move(connector))
    , m_clock(clock)
    , m_pingTimeout(pingTimeout)
    , m_defaultCallTimeout(defaultCallTimeout)
{
}

HelperInstaller& HelperInstaller::shared()
{
    static HelperInstaller client(std::make_shared<DBusHelperConnector>());
    return client;
}

std::shared_ptr<ZuvoHelperProtocol> HelperInstaller::rawProxy()
{
    if (!m_connection && m_connector) {
        m_connection = m_connector->connect();
        if (m_connection) {
            const ZuvoHelperProtocol* connection = m_connection.get();
            // The weak pointer to m_self makes the handler do nothing once the client is gone. The
            // captured address lets connectionUnreachable tell this connection's report from one
            // about a newer connection.
            m_connection->setUnreachableHandler([self = std::weak_ptr<HelperInstaller*>(m_self), connection] {
                if (const auto client = self.lock())
                    (*client)->connectionUnreachable(connection);
            });
        }
    }
    return m_connection;
}

void HelperInstaller::connectionUnreachable(const ZuvoHelperProtocol* connection)
{
    qCInfo(lcHelperInstaller, "Privileged helper is absent or refuses this process");
    if (m_connection.get() == connection)
        invalidate();
    // The fail callbacks are copied out first, since finishing a request can run its InFlight
    // destructor, which erases from m_waiting while the loop would still be walking it.
    std::vector<std::function<void()>> failures;
    for (const Waiting& request : m_waiting) {
        if (request.connection == connection)
            failures.push_back(request.fail);
    }
    for (const auto& fail : failures)
        fail();
}

HelperInstaller::InFlight::InFlight(HelperInstaller& client, const ZuvoHelperProtocol* connection,
                                    std::function<void()> fail)
    : m_client(client)
    , m_id(client.m_nextRequest++)
{
    // Ids come from a counter that only grows, so each destructor removes exactly its own entry.
    m_client.m_waiting.push_back({m_id, connection, std::move(fail)});
}

HelperInstaller::InFlight::~InFlight()
{
    std::erase_if(m_client.m_waiting, [this](const Waiting& request) { return request.id == m_id; });
}

QCoro::Task<std::shared_ptr<ZuvoHelperProtocol>> HelperInstaller::getHelperIfAvailable()
{
    switch (m_availability) {
    case Availability::available:
        co_return rawProxy();
    case Availability::unavailable:
        co_return std::shared_ptr<ZuvoHelperProtocol>();
    case Availability::unknown:
        break;
    }

    auto proxy = rawProxy();
    if (!proxy) {
        m_availability = Availability::unavailable;
        co_return std::shared_ptr<ZuvoHelperProtocol>();
    }
    Body<QString> probe = [](ZuvoHelperProtocol& helper, std::function<void(QString)> reply) {
        helper.getVersion(std::move(reply));
    };
    QString version;
    // A time-out or an unreachable report during the probe lands here and, like an empty version,
    // makes the helper unavailable.
    try {
        version = co_await dispatch<QString>(proxy, m_pingTimeout, std::move(probe));
    } catch (const HelperError&) {
        version.clear();
    }
    if (!version.isEmpty()) {
        m_availability = Availability::available;
        co_return proxy;
    }
    qCInfo(lcHelperInstaller, "Privileged helper did not answer the version probe");
    // The connection is dropped only if nothing replaced it while the probe was waiting.
    if (m_connection == proxy)
        m_connection.reset();
    m_availability = Availability::unavailable;
    co_return std::shared_ptr<ZuvoHelperProtocol>();
}

void HelperInstaller::invalidate()
{
    m_availability = Availability::unknown;
    // Dropping the last reference closes the connection.
    m_connection.reset();
}

QCoro::Task<> HelperInstaller::expireAfter(Clock& clock, std::chrono::milliseconds timeout,
                                           std::function<void()> expire)
{
    // Runs apart from dispatch, so if the reply came first, expire reaches a Completion that has
    // already finished.
    co_await clock.sleep(timeout);
    expire();
}

} // namespace zuvo
