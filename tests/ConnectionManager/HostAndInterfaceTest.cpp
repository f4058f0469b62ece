/*
 * Checks how the host's name and the kinds of network interfaces are read, using temporary
 * directories laid out like /etc and sysfs; two further checks look at the live machine's login
 * name and its loopback interface.
 */
#include "Platform/HostIdentity.h"
#include "Platform/NetworkInterfaces.h"
#include "support/TempDir.h"

#include <QSysInfo>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

TEST(HostIdentityTest, PrefersThePrettyNameThenTheStaticOne)
{
    test::TempDir etc;
    // With neither file present, the name falls back to the system's host name.
    EXPECT_EQ(HostIdentity::hostName(etc.path()), QSysInfo::machineHostName());

    // The comment line is skipped, and the static name comes from the line after it.
    etc.write("hostname", "# set at install\nstudio\n");
    EXPECT_EQ(HostIdentity::hostName(etc.path()), "studio");

    // PRETTY_HOSTNAME is preferred over the hostname file; its outer quotes are removed and its
    // backslash-escaped quotes are unescaped.
    etc.write("machine-info", "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ann's \\\"Studio\\\"\"\n");
    EXPECT_EQ(HostIdentity::hostName(etc.path()), "Ann's \"Studio\"");

    // An empty pretty name counts as absent, so the static name is used again.
    etc.write("machine-info", "PRETTY_HOSTNAME=''\n");
    EXPECT_EQ(HostIdentity::hostName(etc.path()), "studio");
}

TEST(HostIdentityTest, LoginNameIsTheProcessUser)
{
    EXPECT_FALSE(HostIdentity::loginName().isEmpty());
}

// The kinds the transport classification relies on, from a sysfs-like tree.
TEST(NetworkInterfacesTest, KindFromSysfs)
{
    test::TempDir sys;
    // Each interface gets a type file holding the given number and an empty directory for each
    // listed entry; the kind is judged from these alone.
    const auto make = [&](const QString& name, const char* type, const QStringList& entries) {
        sys.write(name + "/type", QByteArray(type) + "\n");
        for (const QString& entry : entries)
            sys.mkdir(name + "/" + entry);
    };
    make("lo", "772", {});
    make("enp3s0", "1", {"device"});
    make("wlp2s0", "1", {"device", "wireless"});
    make("br0", "1", {"bridge"});
    make("veth1", "1", {});
    make("wg0", "65534", {});
    make("thunderbolt0", "1", {"device"});

    // With type 1, a device directory makes an interface wired, and adding a wireless directory
    // makes it wifi; a bridge, a veth without a device directory, other types and unknown names
    // all come out as other.
    EXPECT_EQ(NetworkInterfaces::kind("lo", sys.path()), InterfaceKind::loopback);
    EXPECT_EQ(NetworkInterfaces::kind("enp3s0", sys.path()), InterfaceKind::wiredEthernet);
    EXPECT_EQ(NetworkInterfaces::kind("wlp2s0", sys.path()), InterfaceKind::wifi);
    EXPECT_EQ(NetworkInterfaces::kind("br0", sys.path()), InterfaceKind::other);
    EXPECT_EQ(NetworkInterfaces::kind("veth1", sys.path()), InterfaceKind::other);
    EXPECT_EQ(NetworkInterfaces::kind("wg0", sys.path()), InterfaceKind::other);
    EXPECT_EQ(NetworkInterfaces::kind("missing", sys.path()), InterfaceKind::other);
    // A name that climbs out of the tree with .. is not followed and gives other.
    EXPECT_EQ(NetworkInterfaces::kind("../etc", sys.path()), InterfaceKind::other);

    // A Thunderbolt link needs digits after the thunderbolt prefix; the bare prefix, or any other
    // name, does not count.
    EXPECT_TRUE(NetworkInterfaces::isThunderboltLink("thunderbolt0"));
    EXPECT_TRUE(NetworkInterfaces::isThunderboltLink("thunderbolt12"));
    EXPECT_FALSE(NetworkInterfaces::isThunderboltLink("thunderbolt"));
    EXPECT_FALSE(NetworkInterfaces::isThunderboltLink("bridge100"));
}

TEST(NetworkInterfacesTest, ListsTheLoopbackInterface)
{
    const auto addresses = NetworkInterfaces::addresses();
    ASSERT_TRUE(addresses);
    EXPECT_TRUE(std::any_of(addresses->begin(), addresses->end(),
                            [](const InterfaceAddress& a) { return a.ipv4 == "127.0.0.1"; }));
    // On this machine, interface index 1 is expected to be the loopback one.
    EXPECT_EQ(NetworkInterfaces::byIndex(1).kind, InterfaceKind::loopback);
}

} // namespace
} // namespace zuvo
