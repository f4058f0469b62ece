/*
 * Checks Bonjour discovery. BonjourBrowser turns an instance name of the form host|user|code into
 * a DiscoveredPeer, picks a transport from the interfaces or the resolved route, and merges peers
 * per host. BonjourAdvertiser builds its instance name, then publishes, accepts connections and
 * withdraws. The pure functions are called directly. The discovery tests run an advertiser and a
 * browser against a fake backend and wait on the event loop for each list the browser hands to its
 * callback.
 */
#include "ConnectionManager/BonjourAdvertiser.h"
#include "ConnectionManager/BonjourBrowser.h"
#include "support/FakeDiscoveryBackend.h"
#include "support/RunTask.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

const NetworkInterface kWifi{"wlan0", InterfaceKind::wifi};
const NetworkInterface kWired{"enp3s0", InterfaceKind::wiredEthernet};
// Wired by kind but counted as Thunderbolt because of its name.
const NetworkInterface kThunderbolt{"thunderbolt0", InterfaceKind::wiredEthernet};

// Builds a browse result with no interface index, seen over the given interfaces, Wi-Fi by
// default.
BonjourBrowser::Result result(const QString& name, QList<NetworkInterface> interfaces = {kWifi})
{
    return {{name, "_zuvo._tcp", "local.", std::nullopt}, std::move(interfaces)};
}

TEST(BonjourBrowserTest, PeerNamesSplitAtBars)
{
    // The name splits at bars into hostname, username and code. A missing username reads as
    // 'Unknown', an empty or missing code as nullopt, and fields past the third are ignored. The
    // id is the hostname, an underscore and the transport name.
    struct Case {
        QString name;
        QString hostname, username, id;
        std::optional<QString> code;
    } cases[] = {
        {"Studio|staff|042917", "Studio", "staff", "Studio_wifi", "042917"},
        {"Studio|staff", "Studio", "staff", "Studio_wifi", std::nullopt},
        {"Studio|staff|", "Studio", "staff", "Studio_wifi", std::nullopt},
        {"Studio", "Studio", "Unknown", "Studio_wifi", std::nullopt},
        {"Studio|staff|042917|extra", "Studio", "staff", "Studio_wifi", "042917"},
        {"|staff|1", "", "staff", "_wifi", "1"},
        {"Studio||", "Studio", "", "Studio_wifi", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const DiscoveredPeer peer = BonjourBrowser::peerFromResult(result(c.name));
        EXPECT_EQ(peer.hostname, c.hostname);
        EXPECT_EQ(peer.username, c.username);
        EXPECT_EQ(peer.id, c.id);
        EXPECT_EQ(peer.pairingCode, c.code);
        // Wi-Fi comes from the helper's default interface.
        EXPECT_EQ(peer.transport, ConnectionType::wifi);
        EXPECT_EQ(peer.endpoint.name, c.name);
    }
}

TEST(BonjourBrowserTest, TransportFromTheFirstDecidingInterface)
{
    // Loopback and unrecognised interfaces are skipped, and a name starting with thunderbolt gives
    // Thunderbolt even for another kind. A later wired interface overrides Wi-Fi, but between
    // wired and Thunderbolt the first listed wins.
    struct Case {
        const char* what;
        QList<NetworkInterface> interfaces;
        std::optional<ConnectionType> transport;
    } cases[] = {
        {"no interface tells nothing", {}, std::nullopt},
        {"Wi-Fi", {kWifi}, ConnectionType::wifi},
        {"loopback tells nothing", {{"lo", InterfaceKind::loopback}}, std::nullopt},
        {"wired", {kWired}, ConnectionType::ethernet},
        {"Thunderbolt link", {kThunderbolt}, ConnectionType::thunderbolt},
        {"Thunderbolt link of another kind", {{"thunderbolt3", InterfaceKind::other}}, ConnectionType::thunderbolt},
        {"a numbered bridge is no Thunderbolt link", {{"bridge100", InterfaceKind::other}}, std::nullopt},
        {"Wi-Fi then wired", {kWifi, kWired}, ConnectionType::ethernet},
        {"wired before Thunderbolt: the first decides", {kWired, kThunderbolt}, ConnectionType::ethernet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(BonjourBrowser::classifyTransport(c.interfaces), c.transport);
    }
}

QStringList ids(const QList<DiscoveredPeer>& peers)
{
    QStringList out;
    for (const DiscoveredPeer& peer : peers)
        out << peer.id;
    return out;
}

TEST(BonjourBrowserTest, OnePeerPerHostOverItsBestTransportSortedByName)
{
    // Results for the same host, matched regardless of case, collapse into one peer over the best
    // transport: Thunderbolt, then wired, then Wi-Fi. The peer keeps the winning result's
    // spelling. The list is sorted by id in code-point order, so capitals come first.
    struct Case {
        const char* what;
        QList<BonjourBrowser::Result> results;
        QStringList expected;
    } cases[] = {
        {"nothing", {}, {}},
        {"lower-case wired, capitalised Thunderbolt", {result("studio|a", {kWired}), result("Studio|a", {kThunderbolt})}, {"Studio_thunderbolt"}},
        {"the same in the other order", {result("Studio|a", {kThunderbolt}), result("studio|a", {kWired})}, {"Studio_thunderbolt"}},
        {"Wi-Fi and wired", {result("Mini|a", {kWifi}), result("Mini|a", {kWired})}, {"Mini_ethernet"}},
        {"wired then Wi-Fi", {result("Mini|a", {kWired}), result("Mini|a", {kWifi})}, {"Mini_ethernet"}},
        {"code-point order", {result("beta|a"), result("alpha2|a"), result("Alpha|a")}, {"Alpha_wifi", "alpha2_wifi", "beta_wifi"}},
        {"capitals first", {result("alpha|a"), result("Zed|a")}, {"Zed_wifi", "alpha_wifi"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ids(BonjourBrowser::handleResults(c.results)), c.expected);
    }
}

TEST(BonjourBrowserTest, PeersWithTheSameIdAreEqual)
{
    DiscoveredPeer a = BonjourBrowser::peerFromResult(result("Studio|ann|111111"));
    DiscoveredPeer b = BonjourBrowser::peerFromResult(result("Studio|bob|222222"));
    // Equality and hashing look only at the id, so user and code do not matter; another transport
    // changes the id and so the peer.
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(a, BonjourBrowser::peerFromResult(result("Studio|ann|111111", {kWired})));
}

TEST(BonjourAdvertiserTest, InstanceNameCarriesNoCodeAndCannotBeShifted)
{
    // The code field is left empty; with empty host and user the name is just two bars.
    EXPECT_EQ(BonjourAdvertiser::instanceName("Studio", "ann"), "Studio|ann|");
    EXPECT_EQ(BonjourAdvertiser::instanceName("", ""), "||");

    // Bars inside the host or user become a broken bar (U+00A6), so a name cannot push text into
    // the code field.
    const QString shifted = BonjourAdvertiser::instanceName("My|Mac", "ann|123456");
    const DiscoveredPeer peer = BonjourBrowser::peerFromResult(result(shifted));
    EXPECT_EQ(peer.hostname, "My\u00a6Mac");
    EXPECT_EQ(peer.username, "ann\u00a6123456");
    EXPECT_FALSE(peer.pairingCode);
}

TEST(BonjourAdvertiserTest, LongNamesAreShortenedOnCharacterBoundaries)
{
    // Each name must fit in 63 UTF-8 bytes, the DNS-SD instance-name limit. It must keep its
    // trailing bar and parse back into non-empty prefixes of the host and the user.
    struct Case {
        const char* what;
        QString host, user;
    } cases[] = {
        {"long host", QString(80, 'h'), "ann"},
        {"long user", "Studio", QString(80, 'u')},
        {"both long", QString(80, 'h'), QString(80, 'u')},
        {"accents", QString(40, QChar(0x00e9)), QString(40, QChar(0x00fc))},
        {"emoji with modifiers", QString::fromUtf8("Ann’s 👩🏽‍💻👩🏽‍💻👩🏽‍💻👩🏽‍💻 Mac"), "ann"},
        {"combining marks", QString(30, 'e').replace("e", "e\u0301"), "ann"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = BonjourAdvertiser::instanceName(c.host, c.user);
        EXPECT_LE(name.toUtf8().size(), 63);
        EXPECT_TRUE(name.endsWith('|'));
        const DiscoveredPeer peer = BonjourBrowser::peerFromResult(result(name));
        EXPECT_TRUE(c.host.startsWith(peer.hostname));
        EXPECT_TRUE(c.user.startsWith(peer.username));
        EXPECT_FALSE(peer.hostname.isEmpty());
        EXPECT_FALSE(peer.username.isEmpty());
        // No cut inside a character: the last kept one is whole and is not left without its marks.
        const QString restOfHost = c.host.mid(peer.hostname.size());
        // The first dropped unit may not be a low surrogate, a combining mark, a zero-width joiner
        // or a skin-tone modifier; any of these would mean the cut split a character or sequence.
        EXPECT_FALSE(!restOfHost.isEmpty() && (restOfHost[0].isLowSurrogate() || restOfHost[0].isMark()
                                              || restOfHost[0] == QChar(0x200d) || restOfHost.startsWith(QString::fromUtf8("🏽"))));
    }
    // The user keeps its whole name when the host leaves room for it.
    EXPECT_EQ(BonjourBrowser::peerFromResult(result(BonjourAdvertiser::instanceName(QString(80, 'h'), "ann"))).username, "ann");
}

class DiscoveryTest : public ::testing::Test {
protected:
    // Declared before the browser, so it is constructed first and outlives the browser that refers
    // to it.
    test::FakeDiscoveryBackend backend;
    QList<QList<DiscoveredPeer>> lists;
    // Records every list the browser hands on, in order.
    BonjourBrowser browser{backend, [this](const QList<DiscoveredPeer>& peers) { lists.append(peers); }};
};

TEST_F(DiscoveryTest, AnAdvertisedSourceIsFoundAndDisappearsWhenStopped)
{
    browser.start();
    auto advertiser = std::make_unique<BonjourAdvertiser>("Studio", "ann", backend, QHostAddress::LocalHost);
    advertiser->start();
    ASSERT_TRUE(advertiser->isListening());
    EXPECT_NE(advertiser->port(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return !lists.isEmpty(); }));
    ASSERT_EQ(lists.last().size(), 1);
    const DiscoveredPeer peer = lists.last().first();
    EXPECT_EQ(peer.hostname, "Studio");
    EXPECT_EQ(peer.username, "ann");
    EXPECT_FALSE(peer.pairingCode);
    EXPECT_EQ(peer.transport, std::nullopt) << "this machine is reached over no link";
    // A peer with no known transport gets the suffix network in its id.
    EXPECT_EQ(peer.id, "Studio_network");
    EXPECT_EQ(advertiser->publishedName(), "Studio|ann|");

    // Destroying the advertiser withdraws its registration; the browser then hands on an empty
    // list.
    advertiser.reset();
    EXPECT_EQ(backend.liveRegistrations(), 0) << "dropping the advertiser withdraws the service";
    ASSERT_TRUE(test::waitUntil([&] { return lists.last().isEmpty(); }));
}

TEST_F(DiscoveryTest, AcceptedConnectionsAreHandedOn)
{
    BonjourAdvertiser advertiser("Studio", "ann", backend, QHostAddress::LocalHost);
    QList<qintptr> accepted;
    // Accepted sockets arrive as raw descriptors, so the test closes the one it received.
    advertiser.onConnectionReceived = [&](qintptr descriptor) { accepted.append(descriptor); };
    advertiser.start();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, advertiser.port());
    ASSERT_TRUE(test::waitUntil([&] { return !accepted.isEmpty(); }));
    ::close(int(accepted.first()));
}

TEST_F(DiscoveryTest, RegistrationFailureIsReportedAndTakesTheListenerDown)
{
    // The fake backend fails the next registration with this text.
    backend.failNextRegistration = "the name is already in use on the network";
    BonjourAdvertiser advertiser("Studio", "ann", backend, QHostAddress::LocalHost);
    QStringList failures;
    advertiser.onFailed = [&](const QString& reason) { failures << reason; };
    advertiser.start();
    ASSERT_TRUE(test::waitUntil([&] { return !failures.isEmpty(); }));
    // The reason reaches onFailed unchanged, and the listener is closed as well.
    EXPECT_EQ(failures, QStringList{"the name is already in use on the network"});
    EXPECT_FALSE(advertiser.isListening());
}

TEST_F(DiscoveryTest, AFailedBrowserSendsNoFurtherLists)
{
    browser.start();
    backend.addService({{"A|a|", "_zuvo._tcp", "local.", 1u}, 1});
    ASSERT_TRUE(test::waitUntil([&] { return lists.size() == 1; }));
    // After the browsers fail, a new service produces no list; the pauses give any late list time
    // to arrive.
    backend.failBrowsers("daemon gone");
    test::spinFor(20ms);
    backend.addService({{"B|b|", "_zuvo._tcp", "local.", 1u}, 2});
    test::spinFor(20ms);
    EXPECT_EQ(lists.size(), 1);
    EXPECT_FALSE(browser.isBrowsing());
}

TEST_F(DiscoveryTest, TheRouteToTheResolvedAddressNamesTheTransport)
{
    const QHostAddress cabled(QStringLiteral("10.214.1.2"));
    const QHostAddress untold(QStringLiteral("10.214.1.3"));
    // Maps a resolved address to the transport of its route; only the cabled address gives an
    // answer.
    browser.linkTo = [&](const QHostAddress& address) {
        return address == cabled ? std::optional(ConnectionType::ethernet) : std::nullopt;
    };
    // Interface 8 is Wi-Fi, so only the route can turn the first peer into ethernet.
    backend.interfaces[8] = kWifi;
    browser.start();
    // Listed once resolved, by the route to its address: its id never changes.
    backend.addService({{"Studio|ann|", "_zuvo._tcp", "local.", 8u}, 1, cabled});
    ASSERT_TRUE(test::waitUntil([&] { return lists.size() == 1; }));
    EXPECT_EQ(ids(lists[0]), QStringList{"Studio_ethernet"});

    // A route that tells nothing leaves what the interface says; so does a resolve that fails.
    backend.addService({{"Mini|bob|", "_zuvo._tcp", "local.", 8u}, 2, untold});
    ASSERT_TRUE(test::waitUntil([&] { return lists.size() == 2; }));
    EXPECT_EQ(ids(lists.last()), (QStringList{"Mini_wifi", "Studio_ethernet"}));
    backend.failResolve = QStringLiteral("gone");
    // Zed's address would route as cabled, so its Wi-Fi id shows that the failed resolve was not
    // used.
    backend.addService({{"Zed|cy|", "_zuvo._tcp", "local.", 8u}, 3, cabled});
    ASSERT_TRUE(test::waitUntil([&] { return lists.size() == 3; }));
    EXPECT_EQ(ids(lists.last()), (QStringList{"Mini_wifi", "Studio_ethernet", "Zed_wifi"}));
    test::spinFor(20ms);
    // Waits to show that no extra list follows the three changes.
    EXPECT_EQ(lists.size(), 3) << "each change is handed on once";
}

TEST_F(DiscoveryTest, InterfacesOfTheResultDecideTheTransport)
{
    // One service is seen on two interfaces.
    backend.interfaces[7] = kThunderbolt;
    backend.interfaces[8] = kWifi;
    browser.start();
    backend.addService({{"Studio|ann|", "_zuvo._tcp", "local.", 8u}, 1});
    backend.addService({{"Studio|ann|", "_zuvo._tcp", "local.", 7u}, 1});
    ASSERT_TRUE(test::waitUntil([&] { return lists.size() == 2; }));
    // Both sightings merge into one peer over Thunderbolt, the better transport.
    EXPECT_EQ(ids(lists.last()), QStringList{"Studio_thunderbolt"});
}

} // namespace
} // namespace zuvo
