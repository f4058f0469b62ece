/*
 * Each accepted socket becomes a listening-side session that shares this listener's parameters,
 * emitted before any handshake starts.
 */
#include "ConnectionManager/TlsListener.h"

#include "ConnectionManager/TransferSession.h"

#include <utility>

namespace zuvo {

TlsListener::TlsListener(TlsParameters parameters, QObject* parent)
    : QTcpServer(parent)
    , m_parameters(std::move(parameters))
{
}

void TlsListener::incomingConnection(qintptr socketDescriptor)
{
    Q_EMIT sessionAccepted(std::make_shared<TransferSession>(socketDescriptor, m_parameters));
}

} // namespace zuvo
