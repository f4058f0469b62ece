/*
 * Builds the user-facing text of each connection failure and keeps a UTF-8 copy of it for what().
 * Factories name each case. Only certificateError and connectionFailed take a detail, which
 * description appends after a fixed prefix. endsPairingSession tells which cases close the pairing
 * session for this side.
 */
#include "ConnectionManager/ConnectionError.h"

namespace zuvo {

ConnectionError::ConnectionError(Kind kind, QString detail)
    : m_kind(kind)
    , m_detail(std::move(detail))
{
    // Set in the body, once m_kind and m_detail are in place. what() points into this array for as
    // long as the error lives.
    m_utf8 = description().toUtf8();
}

ConnectionError ConnectionError::certificateError(const QString& detail)
{
    // The braces reach the private constructor, which a static member may call.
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

ConnectionError ConnectionError::pairingAttemptsUsed()
{
    return ConnectionError(Kind::pairingAttemptsUsed);
}

ConnectionError ConnectionError::noDevicesFound()
{
    return ConnectionError(Kind::noDevicesFound);
}

ConnectionError ConnectionError::peerEndedSession()
{
    return ConnectionError(Kind::peerEndedSession);
}

ConnectionError ConnectionError::peerLost()
{
    return ConnectionError(Kind::peerLost);
}

ConnectionError ConnectionError::peerNotAnswering()
{
    return ConnectionError(Kind::peerNotAnswering);
}

bool ConnectionError::endsPairingSession() const
{
    // A mismatch, a handshake failure, a connection failure or a late answer is not among these:
    // the pairing session stays open for another attempt.
    return m_kind == Kind::pairingExpired || m_kind == Kind::pairingAttemptsUsed || m_kind == Kind::peerEndedSession
        || m_kind == Kind::peerLost;
}

QString ConnectionError::description() const
{
    switch (m_kind) {
    case Kind::certificateError:
        // connectionFailed("timeout") yields "Connection failed: timeout"; an empty detail leaves
        // the prefix alone.
        return QStringLiteral("Certificate error: ") + m_detail;
    case Kind::connectionFailed:
        return QStringLiteral("Connection failed: ") + m_detail;
    case Kind::tlsHandshakeFailed:
        return QStringLiteral("Could not establish a secure connection. Please try again.");
    case Kind::pairingMismatch:
        return QStringLiteral("The pairing codes did not match. Please try again.");
    case Kind::pairingExpired:
        return QStringLiteral("The pairing session expired. Please try again.");
    case Kind::pairingAttemptsUsed:
        return QStringLiteral("Too many codes that did not match were tried. Please try again.");
    case Kind::noDevicesFound:
        return QStringLiteral("No devices found running zuvo on your network.");
    case Kind::peerEndedSession:
        return QStringLiteral("The other computer ended the session.");
    case Kind::peerLost:
        return QStringLiteral("Connection to the other computer was lost.");
    case Kind::peerNotAnswering:
        return QStringLiteral("The other computer does not answer.");
    }
    // Reached only for a value outside the enumerators, which gets an empty text.
    return {};
}

} // namespace zuvo
