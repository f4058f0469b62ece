#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

namespace zuvo::test {

// Another host on the network, for tests of what a listener on 127.0.0.1 does with connections
// from different addresses. A connection made to port() reaches the listener's port from
// `address` (any of 127.0.0.0/8 but 127.0.0.1), and carries the bytes both ways unchanged; when
// either end closes, so does the other.
class LoopbackHost : public QObject {
    Q_OBJECT

public:
    LoopbackHost(const QHostAddress& address, quint16 listenerPort);

    const QHostAddress& address() const { return m_address; }
    quint16 listenerPort() const { return m_listenerPort; }
    // Where this machine's own clients connect to appear at the listener as this host.
    quint16 port() const { return m_server.serverPort(); }

private:
    void forward();

    QHostAddress m_address;
    quint16 m_listenerPort;
    QTcpServer m_server;
};

} // namespace zuvo::test
