/*
 * Builds each state that carries a payload from the default idle value, setting its kind and only
 * the fields that kind uses. States compare by kind first and then by those fields alone.
 */
#include "ConnectionManager/ConnectionState.h"

namespace zuvo {

ConnectionState ConnectionState::thunderboltDetected(const QString& peerIP)
{
    ConnectionState state = make(Kind::thunderboltDetected);
    state.peerIP = peerIP;
    return state;
}

ConnectionState ConnectionState::pairingInitiated(const QString& pairingCode, const QDateTime& expiresAt)
{
    ConnectionState state = make(Kind::pairingInitiated);
    state.pairingCode = pairingCode;
    state.expiresAt = expiresAt;
    return state;
}

ConnectionState ConnectionState::connected(const QUuid& sessionID, ConnectionType transport)
{
    ConnectionState state = make(Kind::connected);
    state.sessionID = sessionID;
    state.transport = transport;
    return state;
}

ConnectionState ConnectionState::disconnected(DisconnectionReason reason)
{
    ConnectionState state = make(Kind::disconnected);
    state.reason = reason;
    return state;
}

ConnectionState ConnectionState::failed(const ConnectionError& error)
{
    ConnectionState state = make(Kind::failed);
    state.error = error;
    return state;
}

bool ConnectionState::operator==(const ConnectionState& other) const
{
    if (kind != other.kind)
        return false;
    // Fields outside the current case are ignored, so two states of the same kind compare equal
    // even if an unused field differs.
    switch (kind) {
    case Kind::thunderboltDetected:
        return peerIP == other.peerIP;
    case Kind::pairingInitiated:
        return pairingCode == other.pairingCode && expiresAt == other.expiresAt;
    case Kind::connected:
        return sessionID == other.sessionID && transport == other.transport;
    case Kind::disconnected:
        return reason == other.reason;
    case Kind::failed:
        return error == other.error;
    // Kinds without a payload, such as idle or transferring, are equal once their kinds match.
    default:
        return true;
    }
}

} // namespace zuvo
