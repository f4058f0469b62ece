#include "Helpers/HelperInstaller.h"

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
    static HelperInstaller client;
    return client;
}

std::shared_ptr<ZuvoHelperProtocol> HelperInstaller::rawProxy()
{
    if (!m_connection && m_connector)
        m_connection = m_connector->connect();
    return m_connection;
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
    co_await clock.sleep(timeout);
    expire();
}

} // namespace zuvo
