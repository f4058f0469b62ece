// Runs only inside the namespace that run-across-veth.sh makes, cabled to another by a veth pair.
#include "ConnectionManager/BonjourBrowser.h"
#include "Platform/NetworkLink.h"
#include "support/FakeDiscoveryBackend.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

// Reads the peer's address from the environment set by the launching script. An empty result means
// the test was run outside that script, and each test asserts against it.
QString peerAddress()
{
    return qEnvironmentVariable("ZUVO_VETH_PEER");
}

TEST(RoutedLinkTest, TheRouteToAnAddressNamesItsLink)
{
    const QString peer = peerAddress();
    ASSERT_FALSE(peer.isEmpty()) << "run by run-across-veth.sh";
    // zv0 is the interface that the namespace's end of the veth pair is expected to carry.
    EXPECT_EQ(NetworkLink::interfaceRoutingTo(peer), QStringLiteral("zv0"));
    EXPECT_EQ(NetworkLink::ofPeerAddress(peer), ConnectionType::ethernet) << "a veth pair is a cable";
    // The IPv4-mapped IPv6 form of the same address must map to the same link.
    EXPECT_EQ(NetworkLink::ofPeerAddress(QStringLiteral("::ffff:") + peer), ConnectionType::ethernet);
    EXPECT_EQ(NetworkLink::ofPeerAddress(QStringLiteral("127.0.0.1")), std::nullopt)
        << "this machine is reached over no link";
    EXPECT_EQ(NetworkLink::interfaceRoutingTo(QStringLiteral("192.0.2.1")), QString())
        << "the namespace has no route elsewhere";
    EXPECT_EQ(NetworkLink::interfaceRoutingTo(QStringLiteral("fe80::1%zv0")), QStringLiteral("zv0"))
        << "a link-local address goes out where its scope says";
}

TEST(RoutedLinkTest, ADiscoveredSourceIsNamedByTheRouteToItsAddress)
{
    const QString peer = peerAddress();
    ASSERT_FALSE(peer.isEmpty()) << "run by run-across-veth.sh";
    test::FakeDiscoveryBackend backend;
    QList<DiscoveredPeer> peers;
    BonjourBrowser browser(backend, [&](const QList<DiscoveredPeer>& list) { peers = list; });
    browser.start();
    // Seen on an interface that tells nothing, it resolves to the address across the cable.
    backend.addService({{QStringLiteral("Studio|ann|"), QStringLiteral("_zuvo._tcp"), QStringLiteral("local."), 1u},
                        4242,
                        QHostAddress(peer)});
    // Polls until the first discovered peer has a transport. The transport comes from the route to
    // the peer's address, not from the interface on which the service was seen.
    ASSERT_TRUE(test::waitUntil([&] { return !peers.isEmpty() && peers.first().transport.has_value(); }));
    EXPECT_EQ(peers.first().transport, ConnectionType::ethernet);
    // The expected id joins the name before the first separator with the transport's name.
    EXPECT_EQ(peers.first().id, QStringLiteral("Studio_ethernet"));
}

} // namespace
} // namespace zuvo
