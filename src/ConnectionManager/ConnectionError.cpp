#include "ConnectionManager/ConnectionError.h"

namespace zuvo {

ConnectionError::ConnectionError(Kind kind, QString detail)
    : m_kind(kind)
    , m_detail(std::move(detail))
{
    m_utf8 = description().toUtf8();
}

ConnectionError ConnectionError::certificateError(const QString& detail)
{
    return {Kind::certificateError, detail};
}

ConnectionError ConnectionError::connectionFailed(const QString& detail)
{
    return {Kind::connectionFailed, detail};
}

ConnectionError ConnectionError::tlsHandshakeFailed()
{
    return ConnectionError(Kind::tlsHandshakeFailed);
}

ConnectionError ConnectionError::pairingMismatch()
{
    return ConnectionError(Kind::pairingMismatch);
}

ConnectionError ConnectionError::pairingExpired()
{
    return ConnectionError(Kind::pairingExpired);
}

ConnectionError ConnectionError::noDevicesFound()
{
    return ConnectionError(Kind::noDevicesFound);
}

QString ConnectionError::description() const
{
    switch (m_kind) {
    case Kind::certificateError:
        return QStringLiteral("Certificate error: ") + m_detail;
    case Kind::connectionFailed:
        return QStringLiteral("Connection failed: ") + m_detail;
    case Kind::tlsHandshakeFailed:
        return QStringLiteral("Could not establish a secure connection. Please try again.");
    case Kind::pairingMismatch:
        return QStringLiteral("The pairing codes did not match. Please try again.");
    case Kind::pairingExpired:
        return QStringLiteral("The pairing session expired. Please try again.");
    case Kind::noDevicesFound:
        return QStringLiteral("No devices found running zuvo on your network.");
    }
    return {};
}

} // namespace zuvo
