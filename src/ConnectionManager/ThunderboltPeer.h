#pragma once

#include <QString>

namespace zuvo {

// A Thunderbolt network link seen on this machine, with the guessed address of the other end.
struct ThunderboltPeer {
    QString interfaceName;
    QString peerIP;

    bool operator==(const ThunderboltPeer&) const = default;
};

} // namespace zuvo
