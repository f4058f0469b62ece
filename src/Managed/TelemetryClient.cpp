/*
 * Sends telemetry events as JSON to one endpoint, one POST at a time. post builds an envelope
 * stamped with the clock, the host name, the principal and the app version, and encodes it before
 * queuing. m_posting marks a send in progress; a later post parks a Completion in m_waiting, and
 * passTurn wakes the oldest one when a send ends. send issues the request, bounds it with a
 * single-shot timer that aborts the reply, and logs a non-2xx status or a network error. The
 * destructor completes every waiting and in-flight Completion.
 */
#include "Managed/TelemetryClient.h"

#include "Platform/Log.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSysInfo>
#include <QTimer>

ZUVO_LOGGING_CATEGORY(lcTelemetry, "Telemetry")

namespace zuvo {

namespace {

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

// Uses the machine's host name, the system clock and the default post timeout.
TelemetryClient::TelemetryClient(QUrl endpoint, QObject* parent)
    : TelemetryClient(std::move(endpoint), networkHostName(), Clock::system(), kPostTimeout, parent)
{
}

TelemetryClient::TelemetryClient(QUrl endpoint, std::optional<QString> hostname, Clock& clock,
                                 std::chrono::milliseconds postTimeout, QObject* parent)
    : QObject(parent)
    , m_endpoint(std::move(endpoint))
    , m_hostname(std::move(hostname))
    , m_clock(clock)
    , m_postTimeout(postTimeout)
{
    // Allowed, since an organisation may collect inside its own network, but worth telling.
    if (m_endpoint.scheme() == QLatin1String("http") && !isLoopbackHost(m_endpoint.host()))
        qCWarning(lcTelemetry, "Telemetry endpoint %s is not encrypted; events are sent in the clear",
                  qUtf8Printable(Log::endpoint(m_endpoint)));
}

TelemetryClient::~TelemetryClient()
{
    // Every post still waiting ends without sending; it sees that the client is gone.
    for (const Completion<>& turn : m_waiting)
        turn.succeed();
    if (m_inFlight)
        m_inFlight->succeed();
}

std::optional<QString> TelemetryClient::networkHostName()
{
    const QString name = QSysInfo::machineHostName();
    // An empty host name becomes nullopt, so the envelope's device stays unset rather than holding
    // an empty string.
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

QString TelemetryClient::appVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("unknown") : version;
}

TelemetryEnvelope TelemetryClient::envelope(const TelemetryEvent& event, const std::optional<QString>& principal) const
{
    TelemetryEnvelope envelope;
    envelope.timestamp = m_clock.now();
    envelope.event = event.name;
    envelope.device = m_hostname;
    envelope.principal = principal;
    envelope.appVersion = appVersion();
    // Details are set only when the event has some; otherwise the field stays unset.
    if (!event.details.empty())
        envelope.details = event.details;
    return envelope;
}

QCoro::Task<> TelemetryClient::post(TelemetryEvent event, std::optional<QString> principal)
{
    QByteArray body;
    // Encoding happens before queuing, so an event that cannot be encoded drops out without taking
    // or holding a turn.
    try {
        body = json::encode(envelope(event, principal));
    } catch (const JsonError&) {
        qCCritical(lcTelemetry, "Failed to encode telemetry envelope for %s", qUtf8Printable(event.name));
        co_return;
    }

    QPointer<TelemetryClient> self(this);
    // A post that arrives during another send waits at the back of m_waiting, and passTurn wakes
    // waiters in arrival order. When woken, this post takes the turn directly, since m_posting
    // stays true across the handoff.
    if (m_posting) {
        const Completion<> turn;
        m_waiting.push_back(turn);
        co_await turn;
        if (!self)
            co_return;
    }
    m_posting = true;
    co_await send(event.name, std::move(body));
    // passTurn runs only while the client exists; it either wakes the next waiter or clears
    // m_posting when none wait.
    if (self)
        passTurn();
}

void TelemetryClient::passTurn()
{
    if (m_waiting.empty()) {
        m_posting = false;
        return;
    }
    const Completion<> next = m_waiting.front();
    m_waiting.pop_front();
    next.succeed();
}

QCoro::Task<> TelemetryClient::send(QString eventName, QByteArray body)
{
    QNetworkRequest request(m_endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));

    QPointer<TelemetryClient> self(this);
    const QPointer<QNetworkReply> reply = m_network.post(request, body);
    const Completion<> finished;
    // Stored so the destructor can complete this wait.
    m_inFlight = finished;
    connect(reply, &QNetworkReply::finished, this, [finished] { finished.succeed(); });
    bool timedOut = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    // The abort makes the reply finish, which completes the wait, and timedOut marks the cause.
    // The timer and the flag live in this coroutine's frame, so they outlast the await.
    connect(&deadline, &QTimer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        reply->abort();
    });
    deadline.start(m_postTimeout);

    co_await finished;
    // A client destroyed meanwhile took its network manager and the reply with it.
    if (!self)
        co_return;
    m_inFlight.reset();
    reply->deleteLater();

    // A reply that carries an HTTP status is judged by it alone: e.g. 204 passes silently, 500 is
    // logged, and the network error is then not examined.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        const int code = status.toInt();
        if (code < 200 || code > 299)
            qCCritical(lcTelemetry, "Telemetry endpoint returned HTTP %ld for %s", long(code),
                       qUtf8Printable(eventName));
        co_return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        // A timeout gets a fixed message in place of the abort's own error text.
        const QString description = timedOut ? QStringLiteral("The request timed out.")
                                             : Log::withLoggableEndpoint(reply->errorString(), m_endpoint);
        qCCritical(lcTelemetry, "Telemetry POST for %s failed: %s", qUtf8Printable(eventName),
                   qUtf8Printable(description));
    }
}

} // namespace zuvo
