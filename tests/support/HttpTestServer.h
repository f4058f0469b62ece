#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <memory>
#include <optional>

namespace zuvo::test {

// A minimal HTTP/1.1 server on loopback that reads each request whole and then answers with a
// fixed status and body, or never answers at all.
class HttpTestServer : public QObject {
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray target;
        // Header names in lower case.
        QMap<QByteArray, QByteArray> headers;
        QByteArray body;
    };

    // `status` none: hold every connection open without a reply. A 204 has no body, any other
    // status a short text.
    explicit HttpTestServer(std::optional<int> status);
    HttpTestServer(int status, QByteArray body);
    // Serves https with `certificate`: a client that does not trust it sends no request.
    HttpTestServer(int status, const QSslCertificate& certificate, const QSslKey& key);

    QUrl url(const QString& path = QStringLiteral("/logs")) const;
    const QList<Request>& requests() const { return m_requests; }

    // From now on every request is answered only when the test says so.
    void holdReplies() { m_holding = true; }
    // Answers the requests held so far.
    void releaseHeldReplies();

private:
    void listen();
    void onNewConnection();
    void reply(QTcpSocket* socket);

    std::unique_ptr<QTcpServer> m_server;
    std::optional<int> m_status;
    QByteArray m_body;
    QList<Request> m_requests;
    bool m_holding = false;
    QList<QPointer<QTcpSocket>> m_held;
};

} // namespace zuvo::test
