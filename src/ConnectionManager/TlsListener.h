#pragma once

#include "ConnectionManager/TlsParameters.h"

#include <QTcpServer>

#include <memory>

namespace zuvo {

class TransferSession;

// A TCP listener whose connections become TLS sessions with the given parameters. Each accepted
// connection is handed over unstarted: the receiver awaits its connect(), which runs the
// listening side of the handshake, or drops it to close it.
class TlsListener : public QTcpServer {
    Q_OBJECT
public:
    explicit TlsListener(TlsParameters parameters, QObject* parent = nullptr);

Q_SIGNALS:
    void sessionAccepted(std::shared_ptr<zuvo::TransferSession> session);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    TlsParameters m_parameters;
};

} // namespace zuvo
