#pragma once

#include "Managed/TelemetryEnvelope.h"
#include "Managed/TelemetryEvent.h"
#include "Platform/Clock.h"
#include "Platform/Completion.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <deque>
#include <optional>

namespace zuvo {

// Sends the events of a managed migration to the profile's telemetry endpoint: one HTTP POST
// of a JSON envelope per event, no retry, no queue on disk. Posts go out one at a time in the
// order they were asked for. Nothing here fails its caller: a post that cannot be encoded or
// delivered, or that the endpoint refuses, is logged (category "Telemetry") and ends the call.
// Certificate errors are never ignored. The endpoint is logged only without its user
// information and query.
class TelemetryClient : public QObject {
    Q_OBJECT

public:
    // A post that has not ended by then is abandoned.
    static constexpr std::chrono::milliseconds kPostTimeout = std::chrono::seconds(10);

    // Names this machine by its network host name and stamps events with the system clock.
    explicit TelemetryClient(QUrl endpoint, QObject* parent = nullptr);
    TelemetryClient(QUrl endpoint, std::optional<QString> hostname, Clock& clock,
                    std::chrono::milliseconds postTimeout = kPostTimeout, QObject* parent = nullptr);
    ~TelemetryClient() override;

    const QUrl& endpoint() const { return m_endpoint; }
    const std::optional<QString>& hostname() const { return m_hostname; }

    // Stamps the envelope of `event` now and sends it once the posts asked for before it have
    // ended. `principal` is the profile's user principal as stored.
    QCoro::Task<> post(TelemetryEvent event, std::optional<QString> principal);

    // The envelope a post of `event` made now would send.
    TelemetryEnvelope envelope(const TelemetryEvent& event, const std::optional<QString>& principal) const;

    // This machine's network host name; nothing when the system has none.
    static std::optional<QString> networkHostName();
    // The application's version, or "unknown" when it has none.
    static QString appVersion();

private:
    QCoro::Task<> send(QString eventName, QByteArray body);
    void passTurn();

    const QUrl m_endpoint;
    const std::optional<QString> m_hostname;
    Clock& m_clock;
    const std::chrono::milliseconds m_postTimeout;
    QNetworkAccessManager m_network;
    bool m_posting = false;
    // Posts waiting for the one in flight, in the order they were asked for.
    std::deque<Completion<>> m_waiting;
    std::optional<Completion<>> m_inFlight;
};

} // namespace zuvo
