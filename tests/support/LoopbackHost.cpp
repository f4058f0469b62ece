#include "support/LoopbackHost.h"

#include <QTcpSocket>

namespace zuvo::test {

namespace {

// Bytes from `from` go to `to`; once `from` ends, `to` ends after what it still has to send.
void pipe(QTcpSocket* from, QTcpSocket* to)
{
    const auto pass = [from, to] {
        const QByteArray bytes = from->isOpen() ? from->readAll() : QByteArray();
        if (to->isOpen())
            to->write(bytes);
    };
    QObject::connect(from, &QTcpSocket::readyRead, to, pass);
    QObject::connect(from, &QTcpSocket::disconnected, to, [from, to, pass] {
        pass();
        to->disconnectFromHost();
        from->deleteLater();
    });
    QObject::connect(from, &QTcpSocket::errorOccurred, to, [to] { to->disconnectFromHost(); });
}

} // namespace

LoopbackHost::LoopbackHost(const QHostAddress& address, quint16 listenerPort)
    : m_address(address)
    , m_listenerPort(listenerPort)
{
    QObject::connect(&m_server, &QTcpServer::newConnection, this, &LoopbackHost::forward);
    m_server.listen(QHostAddress::LocalHost);
}

void LoopbackHost::forward()
{
    while (QTcpSocket* client = m_server.nextPendingConnection()) {
        auto* outward = new QTcpSocket(this);
        // Written before the connection is up, the client's first bytes wait in the socket.
        outward->bind(m_address);
        outward->connectToHost(QHostAddress::LocalHost, m_listenerPort);
        pipe(client, outward);
        pipe(outward, client);
    }
}

} // namespace zuvo::test
