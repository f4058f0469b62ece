/*
 * Holds the connection manager's state as a flat struct: a Kind tag plus one field per payload,
 * where only the fields of the current kind mean anything and the rest keep their defaults. The
 * static factories build each case through make(), which starts from a default value, so no
 * payload carries over from one kind to another.
 */
#pragma once

#include "ConnectionManager/ConnectionError.h"
#include "ConnectionManager/DisconnectionReason.h"
#include "Platform/ConnectionType.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace zuvo {

// The connection manager's state: a case and the payload that case carries. Equal when the case
// and its payload are equal.
struct ConnectionState {
    enum class Kind {
        idle,
        discovering,
        thunderboltDetected,
        pairingInitiated,
        pairingConfirmedLocal,
        pairingConfirmedBoth,
        connected,
        transferring,
        disconnected,
        failed,
    };

    // Defaults to idle, so a default-constructed state is the same one idle() returns.
    Kind kind = Kind::idle;
    QString peerIP;                           // thunderboltDetected
    QString pairingCode;                      // pairingInitiated
    QDateTime expiresAt;                      // pairingInitiated
    QUuid sessionID;                          // connected
    // The defaults of transport and reason only fill unused fields; they are compared only for
    // connected and disconnected.
    ConnectionType transport = ConnectionType::wifi; // connected
    DisconnectionReason reason = DisconnectionReason::userCancelled; // disconnected
    // Empty except in failed, whose factory always sets it.
    std::optional<ConnectionError> error;     // failed

    static ConnectionState idle() { return {}; }
    static ConnectionState discovering() { return make(Kind::discovering); }
    static ConnectionState thunderboltDetected(const QString& peerIP);
    static ConnectionState pairingInitiated(const QString& pairingCode, const QDateTime& expiresAt);
    static ConnectionState pairingConfirmedLocal() { return make(Kind::pairingConfirmedLocal); }
    static ConnectionState connected(const QUuid& sessionID, ConnectionType transport);
    static ConnectionState disconnected(DisconnectionReason reason);
    static ConnectionState failed(const ConnectionError& error);

    bool operator==(const ConnectionState& other) const;

private:
    // Private, so that cases with a payload are built through their own factories.
    static ConnectionState make(Kind kind)
    {
        ConnectionState state;
        state.kind = kind;
        return state;
    }
};

} // namespace zuvo
