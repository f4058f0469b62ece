#pragma once

#include "ConnectionManager/DiscoveredPeer.h"

#include <QString>

#include <optional>

namespace zuvo {

// A source as the discovery list shows it: the peer as last seen, and why the profile does not
// let this machine reach it (nothing when it may).
struct PeerRow {
    DiscoveredPeer peer;
    std::optional<QString> refusal;

    // Every detail counts here, where peers themselves compare by identifier alone.
    bool operator==(const PeerRow& other) const;
};

} // namespace zuvo
