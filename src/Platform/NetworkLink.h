#pragma once

#include "Platform/ConnectionType.h"

#include <QString>

#include <optional>

namespace zuvo {

// Which kind of link carries a connection: the interface that holds the connection's local
// address, read from sysfs.
class NetworkLink {
public:
    static constexpr const char* kSysfsRoot = "/sys/class/net";

    // The kind of an interface from sysfs below `sysfsRoot`: Thunderbolt networking (the kernel's
    // thunderbolt-net driver, or an interface it named "thunderbolt" and a number), Wi-Fi (a
    // wireless or phy80211 entry), Ethernet (any other link with Ethernet framing, virtual ones
    // and bridges included). Nothing for loopback, tunnels and what cannot be read.
    static std::optional<ConnectionType> kindOfInterface(const QString& name,
                                                         const QString& sysfsRoot = QString::fromLatin1(kSysfsRoot));

    // The interface of this machine that holds `local`, an IPv4 or IPv6 address in text (a
    // scope after "%" is ignored); empty when none does. An IPv4 address seen through a
    // dual-stack socket (::ffff:a.b.c.d) counts as the IPv4 address.
    static QString interfaceHolding(const QString& local);

    // The kind of the link on which `local`, a connection's own address, lies.
    static std::optional<ConnectionType> ofLocalAddress(const QString& local,
                                                        const QString& sysfsRoot = QString::fromLatin1(kSysfsRoot));

    // The interface of this machine that the kernel routes `peer`, an IPv4 or IPv6 address in
    // text, through (a link-local IPv6 address's scope names it); empty when there is no route.
    // Nothing is sent to the peer.
    static QString interfaceRoutingTo(const QString& peer);

    // The kind of the link a connection to `peer` would take, so that a peer is named before a
    // connection exists as the connection is named once it does.
    static std::optional<ConnectionType> ofPeerAddress(const QString& peer,
                                                       const QString& sysfsRoot = QString::fromLatin1(kSysfsRoot));
};

} // namespace zuvo
