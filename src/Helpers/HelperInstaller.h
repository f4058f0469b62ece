#pragma once

#include "Helpers/HelperConnector.h"
#include "Helpers/HelperError.h"
#include "Helpers/ZuvoHelperProtocol.h"
#include "Platform/Clock.h"
#include "Platform/Completion.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zuvo {

// The application's one client of the privileged helper. It never installs or starts the
// helper: it connects when a caller first needs it, probes it with a version request, keeps
// the connection, and bounds every request with a time-out, so a missing or hung helper costs
// a caller the probe's half second once and then at most the request's own time-out.
//
// Callers that can act themselves ask getHelperIfAvailable() first and act directly when it
// gives nothing; the client itself never falls back. Used on the main thread; the helper's
// replies arrive there too.
//
// A helper that turns out to be absent or to refuse this process (its connection reports it
// unreachable) counts as not installed: the requests waiting on that connection fail at once
// with notInstalled and the connection is forgotten.
class HelperInstaller {
public:
    enum class Availability {
        unknown,
        available,
        unavailable,
    };

    static constexpr const char* kServiceName = "com.veltrano.zuvo.helper";
    static constexpr std::chrono::milliseconds kPingTimeout{500};
    static constexpr std::chrono::milliseconds kDefaultCallTimeout{5000};

    // A client that reaches the helper through `connector`; without a connector the helper
    // counts as not installed.
    explicit HelperInstaller(std::shared_ptr<HelperConnector> connector = {}, Clock& clock = Clock::system(),
                             std::chrono::milliseconds pingTimeout = kPingTimeout,
                             std::chrono::milliseconds defaultCallTimeout = kDefaultCallTimeout);

    // The process's client, reaching the helper on the system bus.
    static HelperInstaller& shared();

    Availability availability() const { return m_availability; }

    // The helper's connection when the helper is known or proven to answer; nothing otherwise.
    // Never fails.
    QCoro::Task<std::shared_ptr<ZuvoHelperProtocol>> getHelperIfAvailable();

    // A request body: sends exactly one request on the helper and hands the callback what the
    // caller keeps of its reply.
    template<typename T>
    using Body = std::function<void(ZuvoHelperProtocol&, std::function<void(T)>)>;

    // Runs one request and returns the first reply. Fails with HelperError notInstalled when
    // there is no helper, and with timedOut when no reply comes within `timeout` (the default
    // time-out when absent), after which the connection is forgotten.
    template<typename T>
    QCoro::Task<T> call(std::optional<std::chrono::milliseconds> timeout, Body<T> body);

    // Forgets the connection and the verdict; the next request connects and probes anew.
    void invalidate();

private:
    // A request waiting for its reply on a connection, failed at once when that connection
    // turns out to be unreachable. Registered for as long as the request waits.
    class InFlight {
    public:
        InFlight(HelperInstaller& client, const ZuvoHelperProtocol* connection, std::function<void()> fail);
        ~InFlight();
        InFlight(const InFlight&) = delete;
        InFlight& operator=(const InFlight&) = delete;

    private:
        HelperInstaller& m_client;
        quint64 m_id;
    };

    struct Waiting {
        quint64 id;
        const ZuvoHelperProtocol* connection;
        std::function<void()> fail;
    };

    template<typename T>
    QCoro::Task<T> dispatch(std::shared_ptr<ZuvoHelperProtocol> helper, std::chrono::milliseconds timeout,
                            Body<T> body);
    static QCoro::Task<> expireAfter(Clock& clock, std::chrono::milliseconds timeout, std::function<void()> expire);
    std::shared_ptr<ZuvoHelperProtocol> rawProxy();
    void connectionUnreachable(const ZuvoHelperProtocol* connection);

    std::shared_ptr<HelperConnector> m_connector;
    Clock& m_clock;
    std::chrono::milliseconds m_pingTimeout;
    std::chrono::milliseconds m_defaultCallTimeout;
    Availability m_availability = Availability::unknown;
    std::shared_ptr<ZuvoHelperProtocol> m_connection;
    std::vector<Waiting> m_waiting;
    quint64 m_nextRequest = 0;
    // Lets a connection's handler find out whether this client still exists.
    std::shared_ptr<HelperInstaller*> m_self = std::make_shared<HelperInstaller*>(this);
};

template<typename T>
QCoro::Task<T> HelperInstaller::dispatch(std::shared_ptr<ZuvoHelperProtocol> helper, std::chrono::milliseconds timeout,
                                         Body<T> body)
{
    // The first of the reply and the timer finishes the request; the other is ignored.
    const Completion<T> done;
    const InFlight waiting(*this, helper.get(), [done] { done.failWith(HelperError::notInstalled()); });
    body(*helper, [done](T value) { done.succeed(std::move(value)); });
    expireAfter(m_clock, timeout, [done] { done.failWith(HelperError::timedOut()); });
    co_return co_await done;
}

template<typename T>
QCoro::Task<T> HelperInstaller::call(std::optional<std::chrono::milliseconds> timeout, Body<T> body)
{
    auto helper = co_await getHelperIfAvailable();
    if (!helper)
        throw HelperError::notInstalled();
    bool timedOut = false;
    std::optional<T> result;
    try {
        const std::chrono::milliseconds limit = timeout.value_or(m_defaultCallTimeout);
        result.emplace(co_await dispatch<T>(std::move(helper), limit, std::move(body)));
    } catch (const HelperError& error) {
        if (error.kind() != HelperError::Kind::timedOut)
            throw;
        timedOut = true;
    }
    if (timedOut) {
        invalidate();
        throw HelperError::timedOut();
    }
    co_return std::move(*result);
}

} // namespace zuvo
