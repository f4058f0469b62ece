#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace zuvo {

// What kind of link a network interface is, as far as choosing a transport cares. Bridges,
// tunnels, virtual Ethernet pairs and the like are `other`.
enum class InterfaceKind {
    wiredEthernet,
    wifi,
    loopback,
    other,
};

struct NetworkInterface {
    QString name;
    InterfaceKind kind = InterfaceKind::other;

    bool operator==(const NetworkInterface&) const = default;
};

// One entry of the interface address list.
struct InterfaceAddress {
    QString interfaceName;
    unsigned int flags = 0;
    // AF_INET, AF_INET6, AF_PACKET...; absent for an entry without an address.
    std::optional<int> family;
    // Dotted decimal for an IPv4 address, empty otherwise.
    QString ipv4;
};

// The machine's network interfaces, read from the kernel (getifaddrs, sysfs).
class NetworkInterfaces {
public:
    // A Thunderbolt network link: the kernel's thunderbolt-net names it "thunderbolt" and a number.
    static bool isThunderboltLink(const QString& interfaceName);

    // The kind from sysfs below `sysfsRoot` (normally /sys/class/net).
    static InterfaceKind kind(const QString& interfaceName, const QString& sysfsRoot = QStringLiteral("/sys/class/net"));

    // The interface with this index, with its kind; empty name when there is none.
    static NetworkInterface byIndex(std::uint32_t index);

    // Every address of every interface; nothing when the list cannot be read.
    static std::optional<std::vector<InterfaceAddress>> addresses();
};

} // namespace zuvo
