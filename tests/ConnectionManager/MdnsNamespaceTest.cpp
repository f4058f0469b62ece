// Runs only inside the network namespace that run-in-mdns-namespace.sh makes, against the real
// avahi-daemon started there.
#include "ConnectionManager/BonjourAdvertiser.h"
#include "ConnectionManager/BonjourBrowser.h"
#include "ConnectionManager/DiscoveryBackend.h"
#include "support/RunTask.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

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
    ASSERT_TRUE(test::waitUntil(
        [&] { return (!peers.isEmpty() && !advertiser.publishedName().isEmpty()) || !failures.isEmpty(); }, 15s));
    ASSERT_TRUE(failures.isEmpty()) << failures.join("; ").toStdString();
    EXPECT_EQ(advertiser.publishedName(), "Studio|ann|");
    ASSERT_EQ(peers.size(), 1);
    EXPECT_EQ(peers[0].hostname, "Studio");
    EXPECT_EQ(peers[0].username, "ann");
    EXPECT_FALSE(peers[0].pairingCode);

    std::optional<ResolveResult> resolved;
    auto handle = backend->resolve(peers[0].endpoint, [&](const ResolveResult& r) { resolved = r; });
    ASSERT_TRUE(test::waitUntil([&] { return resolved.has_value(); }, 15s));
    ASSERT_TRUE(resolved->service) << resolved->error.toStdString();
    EXPECT_EQ(resolved->service->port, advertiser.port());
    EXPECT_TRUE(resolved->service->address.isLoopback()) << resolved->service->address.toString().toStdString();

    QTcpSocket client;
    client.connectToHost(resolved->service->address, resolved->service->port);
    ASSERT_TRUE(test::waitUntil([&] { return !accepted.isEmpty(); }));
    ::close(int(accepted.first()));

    advertiser.stop();
    ASSERT_TRUE(test::waitUntil([&] { return peers.isEmpty(); }, 15s)) << "a withdrawn service leaves the list";
}

} // namespace
} // namespace zuvo
