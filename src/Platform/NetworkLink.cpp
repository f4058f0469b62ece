/*
 * Finds which kind of link carries traffic for an address. Text addresses are parsed into raw
 * bytes and matched against the getifaddrs list to find the interface holding them. That
 * interface's sysfs entry then tells Thunderbolt, Wi-Fi or Ethernet. For a peer, a connected
 * datagram socket lets the kernel choose the route and source address, which is then looked up the
 * same way, so local and peer lookups end in the same classification. Each call reads the kernel's
 * state afresh.
 */
#include "Platform/NetworkLink.h"

#include "Platform/NetworkInterfaces.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace zuvo {

namespace {

// An address as the kernel lists it: four bytes for IPv4, sixteen for IPv6.
struct RawAddress {
    // AF_UNSPEC with empty bytes marks an address that did not parse; interfaceHoldingRaw()
    // refuses to look it up.
    int family = AF_UNSPEC;
    QByteArray bytes;

    // Equality compares family and bytes, so a v4-mapped IPv6 address matches an IPv4 entry only
    // because parse() reduces it to four bytes.
    bool operator==(const RawAddress&) const = default;
};

RawAddress parse(const QString& text)
{
    // Everything from "%" on is dropped, so "fe80::1%eth0" parses as "fe80::1"; scopeIndex() reads
    // the scope separately.
    const QByteArray plain = text.section(QLatin1Char('%'), 0, 0).trimmed().toLatin1();
    in_addr ipv4 {};
    // IPv4 is tried first; inet_pton returns 1 only when the whole text is a valid address.
    if (::inet_pton(AF_INET, plain.constData(), &ipv4) == 1)
        return {AF_INET, QByteArray(reinterpret_cast<const char*>(&ipv4), sizeof ipv4)};
    in6_addr ipv6 {};
    if (::inet_pton(AF_INET6, plain.constData(), &ipv6) != 1)
        return {};
    // An IPv4 peer of a dual-stack socket shows as ::ffff:a.b.c.d.
    if (IN6_IS_ADDR_V4MAPPED(&ipv6))
        return {AF_INET, QByteArray(reinterpret_cast<const char*>(&ipv6.s6_addr[12]), 4)};
    return {AF_INET6, QByteArray(reinterpret_cast<const char*>(&ipv6), sizeof ipv6)};
}

// Any family other than IPv4 or IPv6, such as a link-layer entry, gives the unparsed marker, which
// never equals a looked-up address.
RawAddress rawOf(const sockaddr* address)
{
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return {AF_INET, QByteArray(reinterpret_cast<const char*>(&in->sin_addr), sizeof in->sin_addr)};
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        return {AF_INET6, QByteArray(reinterpret_cast<const char*>(&in6->sin6_addr), sizeof in6->sin6_addr)};
    }
    return {};
}

// Only the last component of the device/driver link's target is compared, so the driver is
// recognised wherever sysfs keeps it.
bool isThunderboltDriver(const QDir& interface)
{
    const QFileInfo driver(interface.filePath(QStringLiteral("device/driver")));
    if (!driver.isSymLink())
        return false;
    const QString name = QFileInfo(driver.symLinkTarget()).fileName();
    return name == QLatin1String("thunderbolt-net") || name == QLatin1String("thunderbolt_net");
}

QString interfaceHoldingRaw(const RawAddress& wanted)
{
    if (wanted.family == AF_UNSPEC)
        return {};
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    QString found;
    // The loop stops at the first match; an address held by several interfaces gives whichever
    // getifaddrs lists first.
    for (const ifaddrs* entry = list; entry && found.isEmpty(); entry = entry->ifa_next) {
        if (entry->ifa_addr && rawOf(entry->ifa_addr) == wanted)
            found = QString::fromLocal8Bit(entry->ifa_name);
    }
    ::freeifaddrs(list);
    return found;
}

// The interface a scope names, by name or number; zero for none.
unsigned int scopeIndex(const QString& text)
{
    // Takes all text after the first "%": "fe80::1%3" gives 3, "fe80::1%eth0" gives eth0's index,
    // and an unknown name gives 0 from if_nametoindex.
    const QString scope = text.section(QLatin1Char('%'), 1).trimmed();
    if (scope.isEmpty())
        return 0;
    bool numeric = false;
    const unsigned int number = scope.toUInt(&numeric);
    return numeric ? number : ::if_nametoindex(scope.toLocal8Bit().constData());
}

} // namespace

std::optional<ConnectionType> NetworkLink::kindOfInterface(const QString& name, const QString& sysfsRoot)
{
    // Names that could lead outside the sysfs folder, "." and ".." included, are refused before
    // the path is built.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String("..")
        || name == QLatin1String("."))
        return std::nullopt;
    const QDir dir(sysfsRoot + QLatin1Char('/') + name);
    QFile typeFile(dir.filePath(QStringLiteral("type")));
    if (!typeFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const int type = typeFile.readAll().trimmed().toInt(&ok);
    // Only Ethernet framing is classified; loopback and other hardware types give nothing.
    if (!ok || type != ARPHRD_ETHER)
        return std::nullopt;
    // Thunderbolt is checked first because its links also use Ethernet framing and would otherwise
    // count as Ethernet.
    if (NetworkInterfaces::isThunderboltLink(name) || isThunderboltDriver(dir))
        return ConnectionType::thunderbolt;
    if (dir.exists(QStringLiteral("wireless")) || dir.exists(QStringLiteral("phy80211")))
        return ConnectionType::wifi;
    return ConnectionType::ethernet;
}

QString NetworkLink::interfaceHolding(const QString& local)
{
    return interfaceHoldingRaw(parse(local));
}

std::optional<ConnectionType> NetworkLink::ofLocalAddress(const QString& local, const QString& sysfsRoot)
{
    const QString interface = interfaceHolding(local);
    if (interface.isEmpty())
        return std::nullopt;
    return kindOfInterface(interface, sysfsRoot);
}

QString NetworkLink::interfaceRoutingTo(const QString& peer)
{
    const RawAddress wanted = parse(peer);
    sockaddr_storage address {};
    socklen_t length = 0;
    // Any port: a datagram socket's connect only asks the kernel for a route.
    constexpr quint16 kAnyPort = 9;
    if (wanted.family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_port = htons(kAnyPort);
        std::memcpy(&in->sin_addr, wanted.bytes.constData(), sizeof in->sin_addr);
        length = sizeof *in;
    } else if (wanted.family == AF_INET6) {
        const unsigned int scope = scopeIndex(peer);
        char name[IF_NAMESIZE] = {};
        // A link-local address is reached on the interface its scope names, whatever holds it.
        if (scope != 0 && ::if_indextoname(scope, name))
            return QString::fromLocal8Bit(name);
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(kAnyPort);
        std::memcpy(&in6->sin6_addr, wanted.bytes.constData(), sizeof in6->sin6_addr);
        length = sizeof *in6;
    } else {
        return {};
    }

    // The socket has the peer's family, so the kernel routes the peer through that family's table.
    const int socket = ::socket(wanted.family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return {};
    sockaddr_storage own {};
    socklen_t ownLength = sizeof own;
    // Connecting a datagram socket sends nothing but fixes a route and source address; getsockname
    // reads that source, which is then matched against the interface list. If either call fails,
    // for example when there is no route, the name is empty.
    const bool routed = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), length) == 0
        && ::getsockname(socket, reinterpret_cast<sockaddr*>(&own), &ownLength) == 0;
    ::close(socket);
    // The socket is already closed here, so both outcomes leave no descriptor open.
    if (!routed)
        return {};
    return interfaceHoldingRaw(rawOf(reinterpret_cast<const sockaddr*>(&own)));
}

std::optional<ConnectionType> NetworkLink::ofPeerAddress(const QString& peer, const QString& sysfsRoot)
{
    // Same classification as ofLocalAddress(), but starting from the source address the kernel
    // would choose for the peer.
    const QString interface = interfaceRoutingTo(peer);
    if (interface.isEmpty())
        return std::nullopt;
    return kindOfInterface(interface, sysfsRoot);
}

} // namespace zuvo
