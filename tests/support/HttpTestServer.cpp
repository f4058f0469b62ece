/*
 * Runs a loopback HTTP or HTTPS server that collects each incoming request and answers with one
 * fixed status and body. For every accepted socket it keeps a per-socket buffer that grows on each
 * read. Once the header block and Content-Length bytes have arrived, it records the request, then
 * either replies or, while holding, stores the socket for releaseHeldReplies. reply writes nothing
 * when no status was given.
 */
#include "support/HttpTestServer.h"

#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace zuvo::test {

// Delegates with status 0 when no status was given. For 204 the body is empty; every other case
// gets a short text.
HttpTestServer::HttpTestServer(std::optional<int> status)
    : HttpTestServer(status.value_or(0), status == 204 ? QByteArray() : QByteArrayLiteral("not for you"))
{
    // Restores the empty optional. Without this line, a server built with no status would reply
    // "HTTP/1.1 0" instead of staying silent.
    m_status = status;
}

HttpTestServer::HttpTestServer(int status, QByteArray body)
    : m_server(std::make_unique<QTcpServer>())
    , m_status(status)
    , m_body(std::move(body))
{
    listen();
}

// The TLS constructor leaves m_body empty, so replies carry Content-Length 0.
HttpTestServer::HttpTestServer(int status, const QSslCertificate& certificate, const QSslKey& key)
    : m_status(status)
{
    auto server = std::make_unique<QSslServer>();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    server->setSslConfiguration(configuration);
    m_server = std::move(server);
    listen();
}

void HttpTestServer::listen()
{
    // No port is given, so the system picks a free one, and url() reads it back from serverPort.
    EXPECT_TRUE(m_server->listen(QHostAddress::LocalHost));
    connect(m_server.get(), &QTcpServer::newConnection, this, &HttpTestServer::onNewConnection);
    // A TLS server hands a connection over only once its handshake is done.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &HttpTestServer::onNewConnection);
}

QUrl HttpTestServer::url(const QString& path) const
{
    QUrl url;
    // The scheme follows the server type, so a TLS server yields https.
    url.setScheme(qobject_cast<QSslServer*>(m_server.get()) ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_server->serverPort());
    url.setPath(path);
    return url;
}

void HttpTestServer::onNewConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        // Shared with the lambda, the buffer keeps partial data from earlier readyRead calls for
        // this socket.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            // Waits for more data until the blank line ending the headers has arrived.
            if (headerEnd < 0)
                return;
            Request request;
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
            request.method = start.value(0);
            request.target = start.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            // A missing Content-Length counts as 0. For example, headers ending at offset 40 with
            // length 10 need 40+4+10 = 54 buffered bytes before the request is taken.
            const qsizetype length = request.headers.value("content-length", "0").toLongLong();
            if (buffer->size() < headerEnd + 4 + length)
                return;
            request.body = buffer->mid(headerEnd + 4, length);
            // Drops the consumed bytes, so a later request on the same socket is parsed from the
            // start of the buffer.
            buffer->remove(0, headerEnd + 4 + length);
            m_requests.append(request);
            if (m_holding)
                m_held.append(socket);
            else
                reply(socket);
        });
    }
}

void HttpTestServer::releaseHeldReplies()
{
    // Empties the list before replying. QPointer becomes null for sockets already deleted, and
    // those are skipped.
    const QList<QPointer<QTcpSocket>> held = std::exchange(m_held, {});
    for (const QPointer<QTcpSocket>& socket : held) {
        if (socket)
            reply(socket);
    }
}

void HttpTestServer::reply(QTcpSocket* socket)
{
    // With no status the connection stays open and receives nothing.
    if (!m_status)
        return;
    socket->write("HTTP/1.1 " + QByteArray::number(*m_status) + " Status\r\nContent-Length: "
                  + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
    // Closes after the reply, in keeping with the Connection: close header.
    socket->disconnectFromHost();
}

} // namespace zuvo::test
