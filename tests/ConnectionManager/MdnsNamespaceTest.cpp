// Runs only inside the network namespace that run-in-mdns-namespace.sh makes, against the real
// avahi-daemon started there.
#include "ConnectionManager/BonjourAdvertiser.h"
#include "ConnectionManager/BonjourBrowser.h"
#include "ConnectionManager/ConnectionManager.h"
#include "ConnectionManager/DiscoveryBackend.h"
#include "support/RunTask.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

// Advertises with the avahi backend, browses with the same backend, resolves the one peer found,
// connects to it, and finally withdraws the service and watches it leave the list.
TEST(MdnsNamespaceTest, AdvertisedServiceIsBrowsedAndResolvedToAnAddress)
{
    auto backend = DiscoveryBackend::makeAvahi();
    BonjourAdvertiser advertiser("Studio", "ann", *backend);
    QStringList failures;
    advertiser.onFailed = [&](const QString& reason) { failures << reason; };
    QList<qintptr> accepted;
    advertiser.onConnectionReceived = [&](qintptr descriptor) { accepted << descriptor; };
    advertiser.start();
    ASSERT_TRUE(advertiser.isListening());

    QList<DiscoveredPeer> peers;
    BonjourBrowser browser(*backend, [&](const QList<DiscoveredPeer>& list) { peers = list; });
    browser.start();
    // Waiting for either a listed peer with a published name or a failure means that a failure
    // shows its reason rather than a timeout.
    ASSERT_TRUE(test::waitUntil(
        [&] { return (!peers.isEmpty() && !advertiser.publishedName().isEmpty()) || !failures.isEmpty(); }, 15s));
    ASSERT_TRUE(failures.isEmpty()) << failures.join("; ").toStdString();
    // The published name is host, user and an empty code field, joined by bars.
    EXPECT_EQ(advertiser.publishedName(), "Studio|ann|");
    ASSERT_EQ(peers.size(), 1);
    EXPECT_EQ(peers[0].hostname, "Studio");
    EXPECT_EQ(peers[0].username, "ann");
    // The name's last field is empty, so no pairing code is read from it.
    EXPECT_FALSE(peers[0].pairingCode);

    std::optional<ResolveResult> resolved;
    auto handle = backend->resolve(peers[0].endpoint, [&](const ResolveResult& r) { resolved = r; });
    ASSERT_TRUE(test::waitUntil([&] { return resolved.has_value(); }, 15s));
    // service is empty when resolving fails, and the error text is then printed.
    ASSERT_TRUE(resolved->service) << resolved->error.toStdString();
    EXPECT_EQ(resolved->service->port, advertiser.port());
    // Inside the namespace, the service resolves to a loopback address.
    EXPECT_TRUE(resolved->service->address.isLoopback()) << resolved->service->address.toString().toStdString();

    QTcpSocket client;
    client.connectToHost(resolved->service->address, resolved->service->port);
    // The advertiser passes on each accepted descriptor, and the test closes it here.
    ASSERT_TRUE(test::waitUntil([&] { return !accepted.isEmpty(); }));
    ::close(int(accepted.first()));

    advertiser.stop();
    // Stopping withdraws the service, so the browser's list ends up empty.
    ASSERT_TRUE(test::waitUntil([&] { return peers.isEmpty(); }, 15s)) << "a withdrawn service leaves the list";
}

// The whole road with the system's responder: the source advertises, the destination browses,
// sees it by host and user name with no code in the name, resolves it, connects and pairs.
TEST(MdnsNamespaceTest, ADestinationFindsConnectsToAndPairsWithASource)
{
    // Both managers live in this process: one advertises, the other discovers.
    ConnectionManager source;
    ConnectionManager destination;
    source.startAdvertising("Studio", "ann");
    destination.startDiscovery();
    // On timeout, the source's state kind is printed as a number to show where it stopped.
    ASSERT_TRUE(test::waitUntil([&] { return !destination.discoveredPeers().isEmpty(); }, 15s))
        << "state of the source: " << int(source.state().kind);
    const DiscoveredPeer peer = destination.discoveredPeers().first();
    EXPECT_EQ(peer.hostname, "Studio");
    EXPECT_EQ(peer.username, "ann");
    EXPECT_FALSE(peer.pairingCode);
    // The trailing bar is the separator before the empty code field.
    EXPECT_TRUE(peer.endpoint.name.endsWith(QLatin1Char('|')));

    // The code comes with the connection, and is nowhere in the advertised name.
    ASSERT_TRUE(test::run(destination.connectToPeer(peer), 30s));
    // The source's code is only read once its incoming peer is ready, after the destination has
    // connected.
    ASSERT_TRUE(test::waitUntil([&] { return source.incomingPeerReady(); }));
    const QString code = source.pairingManager().pairingCode().value_or(QString());
    // The pairing code has six characters.
    ASSERT_EQ(code.size(), 6);
    EXPECT_FALSE(peer.endpoint.name.contains(code));
    // Pairing counts as done once the source's manager has both its local and its remote
    // confirmation.
    ASSERT_TRUE(test::run(destination.sendPairingConfirm(code), 30s));
    EXPECT_TRUE(test::waitUntil(
        [&] { return source.pairingManager().isLocallyConfirmed() && source.pairingManager().isRemotelyConfirmed(); }));
    EXPECT_EQ(destination.state().kind, ConnectionState::Kind::connected);
    EXPECT_TRUE(source.transferSession() && source.transferSession()->isConnected());

    source.stopAdvertising();
    destination.stopDiscovery();
}

} // namespace
} // namespace zuvo
