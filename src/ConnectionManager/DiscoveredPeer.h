#pragma once

#include "ConnectionManager/ServiceEndpoint.h"
#include "Platform/ConnectionType.h"

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace zuvo {

// A source as the destination's browser sees it. Peers are the same peer when their ids (host
// name and transport) are equal, whatever their other fields.
struct DiscoveredPeer {
    QString id;
    QString hostname;
    QString username;
    ServiceEndpoint endpoint;
    // The link that reaches it; nothing when it cannot be told.
    std::optional<ConnectionType> transport;
    std::optional<QString> pairingCode;

    bool operator==(const DiscoveredPeer& other) const { return id == other.id; }
};

inline size_t qHash(const DiscoveredPeer& peer, size_t seed = 0)
{
    return qHash(peer.id, seed);
}

} // namespace zuvo
