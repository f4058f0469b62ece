/*
 * Classifies network interfaces and lists their addresses straight from the kernel.
 * isThunderboltLink() matches a name pattern. kind() reads an interface's sysfs entry. byIndex()
 * resolves an index to a name and then to its kind. addresses() walks the getifaddrs list into
 * plain records.
 */
#include "Platform/NetworkInterfaces.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>

namespace zuvo {

bool NetworkInterfaces::isThunderboltLink(const QString& interfaceName)
{
    // The pattern is anchored at both ends: "thunderbolt0" matches, while "thunderbolt" and
    // "thunderbolt0.1" do not.
    static const QRegularExpression pattern(QStringLiteral("^thunderbolt[0-9]+$"));
    return pattern.match(interfaceName).hasMatch();
}

InterfaceKind NetworkInterfaces::kind(const QString& interfaceName, const QString& sysfsRoot)
{
    // A name with a slash would name a path below the interface folder, so it is refused along
    // with an empty name.
    if (interfaceName.isEmpty() || interfaceName.contains(QLatin1Char('/')))
        return InterfaceKind::other;
    const QDir dir(sysfsRoot + QLatin1Char('/') + interfaceName);
    QFile typeFile(dir.filePath(QStringLiteral("type")));
    if (!typeFile.open(QIODevice::ReadOnly))
        return InterfaceKind::other;
    bool ok = false;
    // The type file holds the hardware type as a decimal number, compared below with the ARPHRD
    // constants.
    const int type = typeFile.readAll().trimmed().toInt(&ok);
    if (!ok)
        return InterfaceKind::other;
    if (type == ARPHRD_LOOPBACK)
        return InterfaceKind::loopback;
    if (type != ARPHRD_ETHER)
        return InterfaceKind::other;
    if (dir.exists(QStringLiteral("wireless")) || dir.exists(QStringLiteral("phy80211")))
        return InterfaceKind::wifi;
    // Bridges, bonds and virtual pairs have Ethernet framing but no device of their own.
    if (dir.exists(QStringLiteral("bridge")) || dir.exists(QStringLiteral("bonding"))
        || !QFileInfo::exists(dir.filePath(QStringLiteral("device"))))
        return InterfaceKind::other;
    return InterfaceKind::wiredEthernet;
}

NetworkInterface NetworkInterfaces::byIndex(std::uint32_t index)
{
    char buffer[IF_NAMESIZE] = {};
    // Index 0 never names an interface; an index the kernel does not know also gives the empty
    // record.
    if (index == 0 || !::if_indextoname(index, buffer))
        return {};
    const QString name = QString::fromLocal8Bit(buffer);
    return {name, kind(name)};
}

std::optional<std::vector<InterfaceAddress>> NetworkInterfaces::addresses()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return std::nullopt;
    std::vector<InterfaceAddress> out;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        InterfaceAddress address;
        address.interfaceName = QString::fromLocal8Bit(entry->ifa_name);
        address.flags = entry->ifa_flags;
        // Entries with a null address are still listed, with no family and no IPv4 text.
        if (entry->ifa_addr) {
            address.family = entry->ifa_addr->sa_family;
            if (entry->ifa_addr->sa_family == AF_INET) {
                char text[INET_ADDRSTRLEN] = {};
                const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
                // Only IPv4 addresses get text; IPv6 and link-layer entries keep their family and
                // an empty ipv4.
                if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                    address.ipv4 = QString::fromLatin1(text);
            }
        }
        out.push_back(std::move(address));
    }
    ::freeifaddrs(list);
    return out;
}

} // namespace zuvo
