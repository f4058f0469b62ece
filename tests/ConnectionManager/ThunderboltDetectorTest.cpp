/*
 * These tests cover the Thunderbolt link detector in two parts. The static scan turns interface
 * address entries into peers, and the peer-address rule derives each peer's IPv4 address. The
 * polling tests build the detector on a fake clock with a lambda reader, so each poll reads
 * whatever list the fixture holds at that moment. They count those reads and record each detected
 * or lost callback in order. Advancing the clock by two seconds drives one poll, and stopping and
 * restarting show what state survives.
 */
#include "ConnectionManager/ThunderboltDetector.h"
#include "support/FakeClock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/socket.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

// The scan keeps an entry only when both flags are set; either flag alone is rejected below.
constexpr unsigned kUpRunning = IFF_UP | IFF_RUNNING;

// Builds an IPv4 entry in the field order name, flags, family, address; non-IPv4 entries are
// written out in full in the table.
InterfaceAddress ipv4(const char* name, const char* address, unsigned flags = kUpRunning)
{
    return {QString::fromLatin1(name), flags, AF_INET, QString::fromLatin1(address)};
}

TEST(ThunderboltDetectorTest, ScanKeepsOnlyUpLinkLocalThunderboltLinks)
{
    // Each case is one entry scanned alone, with either the single peer it must yield or none.
    struct Case {
        const char* what;
        InterfaceAddress entry;
        std::optional<ThunderboltPeer> link;
    } cases[] = {
        {"host .1 faces .2", ipv4("thunderbolt0", "169.254.12.1"), ThunderboltPeer{"thunderbolt0", "169.254.12.2"}},
        {"host .2 faces .1", ipv4("thunderbolt0", "169.254.12.2"), ThunderboltPeer{"thunderbolt0", "169.254.12.1"}},
        {"other hosts face .1", ipv4("thunderbolt1", "169.254.12.77"), ThunderboltPeer{"thunderbolt1", "169.254.12.1"}},
        {"not link-local", ipv4("thunderbolt0", "192.168.2.1"), std::nullopt},
        {"a bridge is not a Thunderbolt link", ipv4("bridge100", "169.254.12.1"), std::nullopt},
        {"a wired interface", ipv4("eth0", "169.254.12.1"), std::nullopt},
        {"a name with letters after the prefix", ipv4("thunderboltx", "169.254.12.1"), std::nullopt},
        {"up but not running", ipv4("thunderbolt0", "169.254.12.1", IFF_UP), std::nullopt},
        {"running but not up", ipv4("thunderbolt0", "169.254.12.1", IFF_RUNNING), std::nullopt},
        {"IPv6 only", {"thunderbolt0", kUpRunning, AF_INET6, {}}, std::nullopt},
        {"link-layer entry", {"thunderbolt0", kUpRunning, AF_PACKET, {}}, std::nullopt},
        {"no address", {"thunderbolt0", kUpRunning, std::nullopt, {}}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Labels any failing expectation with the case's description.
        SCOPED_TRACE(c.what);
        const QList<ThunderboltPeer> links = ThunderboltDetector::scan({c.entry});
        // A hit must be exactly one peer, so a duplicate would fail as well as a wrong address.
        if (c.link)
            EXPECT_EQ(links, QList<ThunderboltPeer>{*c.link});
        else
            EXPECT_TRUE(links.isEmpty());
    }

    // Several link-local addresses on one link give one entry each, in list order.
    EXPECT_EQ(ThunderboltDetector::scan({ipv4("thunderbolt0", "169.254.1.1"), ipv4("thunderbolt0", "169.254.9.5")}),
              (QList<ThunderboltPeer>{{"thunderbolt0", "169.254.1.2"}, {"thunderbolt0", "169.254.9.1"}}));
}

// An empty part is skipped rather than counted, so "169.254..3.9" reads as four parts; its last
// part 9 is neither 1 nor 2 and maps to .1.
TEST(ThunderboltDetectorTest, PeerAddressNeedsFourPartsEndingInANumber)
{
    EXPECT_EQ(ThunderboltDetector::derivePeerIP("169.254.3.1"), "169.254.3.2");
    EXPECT_EQ(ThunderboltDetector::derivePeerIP("169.254..3.9"), "169.254.3.1");
    // Three parts, or a last part that is not a number, gives no peer address.
    EXPECT_FALSE(ThunderboltDetector::derivePeerIP("169.254.3"));
    EXPECT_FALSE(ThunderboltDetector::derivePeerIP("169.254.3.x"));
}

class ThunderboltPollingTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    // An empty list means no links; a nullopt stands for a list that could not be read.
    std::optional<std::vector<InterfaceAddress>> interfaces = std::vector<InterfaceAddress>{};
    int reads = 0;
    // Every poll calls this reader, which counts the call and hands back the fixture's current
    // list.
    ThunderboltDetector detector{clock, [this] {
                                     ++reads;
                                     return interfaces;
                                 }};
    QStringList events;

    void SetUp() override
    {
        // Both callbacks append to one list, so tests can check the order of appearances and
        // losses.
        detector.onPeerDetected = [this](const ThunderboltPeer& p) { events << "detected " + p.interfaceName + " " + p.peerIP; };
        detector.onPeerLost = [this](const ThunderboltPeer& p) { events << "lost " + p.interfaceName; };
    }
};

TEST_F(ThunderboltPollingTest, PollsAtOnceThenEveryTwoSecondsAndReportsChanges)
{
    interfaces = {{ipv4("thunderbolt0", "169.254.7.1")}};
    detector.startMonitoring();
    detector.startMonitoring();
    // A second start neither polls again nor starts a second loop.
    EXPECT_EQ(reads, 1) << "the first poll runs at once, and only one loop runs";
    EXPECT_EQ(events, QStringList{"detected thunderbolt0 169.254.7.2"});

    clock.advance(2s);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(events.size(), 1) << "an unchanged link is not reported again";

    // A changed address is a new link and a lost one in the same poll, appearances first.
    interfaces = {{ipv4("thunderbolt0", "169.254.7.2")}};
    clock.advance(2s);
    EXPECT_EQ(events.mid(1), (QStringList{"detected thunderbolt0 169.254.7.1", "lost thunderbolt0"}));

    // An unreadable list loses everything, once.
    interfaces = std::nullopt;
    clock.advance(2s);
    // Two polls see the unreadable list, yet only the first reports a loss.
    clock.advance(2s);
    EXPECT_EQ(events.mid(3), QStringList{"lost thunderbolt0"});
    EXPECT_TRUE(detector.detectedPeers().isEmpty());
}

TEST_F(ThunderboltPollingTest, StoppingForgetsLinksSilentlyAndEndsPolling)
{
    interfaces = {{ipv4("thunderbolt0", "169.254.7.1")}};
    // The spy counts changes to the detected set, not polls.
    QSignalSpy changes(&detector, &ThunderboltDetector::detectedPeersChanged);
    detector.startMonitoring();
    clock.advance(2s);
    EXPECT_EQ(changes.count(), 1) << "a poll that finds the same links notifies nobody";

    // Stopping clears the links without calling onPeerLost.
    detector.stopMonitoring();
    EXPECT_TRUE(detector.detectedPeers().isEmpty());
    EXPECT_FALSE(detector.isMonitoring());
    EXPECT_EQ(events, QStringList{"detected thunderbolt0 169.254.7.2"});
    const int readsWhenStopped = reads;
    // Ten seconds covers five poll periods, none of which may read.
    clock.advance(10s);
    EXPECT_EQ(reads, readsWhenStopped);

    detector.startMonitoring();
    // The first poll after a restart runs at once and reports the link again.
    EXPECT_EQ(events.size(), 2) << "after a restart the link is new again";
}

} // namespace
} // namespace zuvo
