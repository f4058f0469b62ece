/*
 * Tests NetworkLink against a temporary tree laid out like sysfs. Each interface directory holds a
 * type file and marker entries, and can have a device/driver link pointing into a drivers
 * directory. kindOfInterface is checked against that tree: the expected table maps it to ethernet,
 * wifi or a kind chosen by the driver link, and to no kind for other types, unreadable types and
 * names that would leave the tree. interfaceHolding and ofLocalAddress are checked against the
 * machine's real loopback address.
 */
#include "Platform/NetworkLink.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

// A sysfs-like tree of interfaces, each with its type and the entries that tell its kind.
class NetworkLinkTest : public ::testing::Test {
protected:
    test::TempDir sys;

    // Writes name/type with a trailing newline, as sysfs does, and creates each entry as a
    // directory. When a driver is given, it also links name/device/driver to drivers/<driver>.
    void add(const QString& name, const char* type, const QStringList& entries = {}, const QString& driver = {})
    {
        sys.write(name + "/type", QByteArray(type) + "\n");
        for (const QString& entry : entries)
            sys.mkdir(name + "/" + entry);
        if (!driver.isEmpty()) {
            const QString target = sys.mkdir("drivers/" + driver);
            sys.mkdir(name + "/device");
            ASSERT_TRUE(QFile::link(target, sys.file(name + "/device/driver")));
        }
    }
};

TEST_F(NetworkLinkTest, TheInterfaceTellsItsKind)
{
    add("lo", "772");
    add("enp3s0", "1", {"device"}, "e1000e");
    add("wlp2s0", "1", {"device", "wireless"}, "iwlwifi");
    add("wlan1", "1", {"phy80211"});
    add("eth1", "1", {}, "thunderbolt-net");
    add("thunderbolt0", "1");
    add("veth0", "1");
    add("br0", "1", {"bridge"});
    add("wg0", "65534");
    // A type that is not a number, and below it a directory with no type file; both expect no
    // kind.
    add("broken", "ether");
    sys.mkdir("notype");

    // Interfaces whose type is not 1 expect no kind. Names such as "..", "../etc" and "" expect no
    // kind either, so a lookup never resolves outside the tree.
    const struct {
        const char* name;
        std::optional<ConnectionType> kind;
    } cases[] = {
        {"enp3s0", ConnectionType::ethernet},
        {"wlp2s0", ConnectionType::wifi},
        {"wlan1", ConnectionType::wifi},
        // Thunderbolt networking, whatever the interface was renamed to.
        {"eth1", ConnectionType::thunderbolt},
        {"thunderbolt0", ConnectionType::thunderbolt},
        // A virtual pair or a bridge still is a wired link.
        {"veth0", ConnectionType::ethernet},
        {"br0", ConnectionType::ethernet},
        {"lo", std::nullopt},
        {"wg0", std::nullopt},
        {"broken", std::nullopt},
        {"notype", std::nullopt},
        {"missing", std::nullopt},
        {"..", std::nullopt},
        {"../etc", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(NetworkLink::kindOfInterface(entry.name, sys.path()), entry.kind) << entry.name;
}

TEST_F(NetworkLinkTest, AConnectionsLocalAddressFindsItsInterface)
{
    // Loopback exists in every network namespace, with this address.
    EXPECT_EQ(NetworkLink::interfaceHolding("127.0.0.1"), "lo");
    // The IPv4-mapped IPv6 form of the loopback address resolves to the same interface.
    EXPECT_EQ(NetworkLink::interfaceHolding("::ffff:127.0.0.1"), "lo")
        << "an IPv4 connection on a dual-stack socket";
    EXPECT_EQ(NetworkLink::interfaceHolding("192.0.2.77"), "")
        << "a documentation address no interface holds";
    EXPECT_EQ(NetworkLink::interfaceHolding(""), "");
    // Empty and unparsable text give an empty name, not an error.
    EXPECT_EQ(NetworkLink::interfaceHolding("not an address"), "");

    // The fake tree needs lo so that ofLocalAddress can look up its kind there. Loopback still
    // gives no link.
    add("lo", "772");
    EXPECT_EQ(NetworkLink::ofLocalAddress("127.0.0.1", sys.path()), std::nullopt)
        << "a connection on this machine runs over no link";
}

} // namespace
} // namespace zuvo
