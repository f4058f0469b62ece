#include "ConnectionManager/ConnectionRateLimit.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using Verdict = ConnectionRateLimit::Verdict;

constexpr auto kShare = std::chrono::milliseconds(1000 / int(ConnectionRateLimit::kPerSecond) + 1);

TEST(ConnectionRateLimitTest, AnAddressHasAFewConnectionsAtOnceThenAFewASecond)
{
    test::FakeClock clock;
    ConnectionRateLimit limit(clock);
    const QHostAddress host(QStringLiteral("192.0.2.7"));
    int descriptor = 100;
    for (int i = 0; i < int(ConnectionRateLimit::kBurst); ++i)
        EXPECT_EQ(limit.admit(host, descriptor++, true).verdict, Verdict::admitted);
    const ConnectionRateLimit::Admission over = limit.admit(host, descriptor++, true);
    EXPECT_EQ(over.verdict, Verdict::waits);
    EXPECT_TRUE(over.firstOverLimit);
    EXPECT_FALSE(limit.admit(host, descriptor++, true).firstOverLimit) << "told once";
    EXPECT_EQ(limit.admit(QHostAddress(QStringLiteral("192.0.2.8")), 0, true).verdict, Verdict::admitted)
        << "another address";

    // The waiting ones go in the order they came, one as each share of a second comes back;
    // a newcomer meanwhile waits behind them.
    EXPECT_FALSE(limit.takeTurn());
    ASSERT_TRUE(limit.untilTurn());
    EXPECT_NEAR(std::chrono::duration<double>(*limit.untilTurn()).count(), 1 / ConnectionRateLimit::kPerSecond, 1e-6);
    clock.advance(kShare);
    EXPECT_EQ(limit.admit(host, descriptor, true).verdict, Verdict::waits);
    EXPECT_EQ(limit.takeTurn()->descriptor, 103);
    EXPECT_FALSE(limit.takeTurn());
    clock.advance(2 * kShare);
    const std::optional<ConnectionRateLimit::Turn> turn = limit.takeTurn();
    ASSERT_TRUE(turn);
    EXPECT_EQ(turn->descriptor, 104);
    EXPECT_EQ(turn->address, host);
    EXPECT_EQ(limit.takeTurn()->descriptor, 105);
    EXPECT_FALSE(limit.hasWaiting(host));
    EXPECT_FALSE(limit.untilTurn()) << "none waits";

    // A quiet spell refills no more than the burst.
    clock.advance(1h);
    for (int i = 0; i < int(ConnectionRateLimit::kBurst); ++i)
        EXPECT_EQ(limit.admit(host, 0, true).verdict, Verdict::admitted);
    EXPECT_TRUE(limit.admit(host, 0, true).firstOverLimit);
}

// However fast an address opens connections, many wait before any is refused; those that gave up
// while they waited leave their room.
TEST(ConnectionRateLimitTest, ManyWaitBeforeTheRestAreRefused)
{
    test::FakeClock clock;
    ConnectionRateLimit limit(clock);
    const QHostAddress host(QStringLiteral("192.0.2.7"));
    for (int i = 0; i < int(ConnectionRateLimit::kBurst); ++i)
        limit.admit(host, 0, true);
    for (int i = 0; i < ConnectionRateLimit::kWaitingPerAddress; ++i)
        EXPECT_EQ(limit.admit(host, 10 + i, true).verdict, Verdict::waits);
    EXPECT_EQ(limit.admit(host, 99, true).verdict, Verdict::refused);

    EXPECT_EQ(limit.takeWaiting([](int descriptor) { return descriptor == 11; }), std::vector<int>{11});
    EXPECT_EQ(limit.admit(host, 10 + ConnectionRateLimit::kWaitingPerAddress, true).verdict, Verdict::waits);
    clock.advance(kShare);
    EXPECT_EQ(limit.takeTurn()->descriptor, 10);

    // All addresses together keep no more waiting than a bound.
    int descriptor = 1000;
    for (quint32 other = 0; other < 64; ++other) {
        const QHostAddress address(0x0A000000 + other);
        for (int i = 0; i < int(ConnectionRateLimit::kBurst); ++i)
            limit.admit(address, 0, true);
        limit.admit(address, descriptor++, true);
    }
    EXPECT_EQ(limit.takeWaiting().size(), std::size_t(ConnectionRateLimit::kWaitingInAll));
}

// Connections that have sent nothing take no turn and no share, and never keep out one that has
// spoken: it goes ahead of them, and when there is no room left to wait, the one that has waited
// longest without a word goes to make room for a newcomer, however many come.
TEST(ConnectionRateLimitTest, ConnectionsThatSentNothingNeverKeepOutOneThatSpoke)
{
    test::FakeClock clock;
    ConnectionRateLimit limit(clock);
    const QHostAddress host(QStringLiteral("192.0.2.7"));
    for (int silent = 0; silent < 3; ++silent)
        EXPECT_EQ(limit.admit(host, silent, false).verdict, Verdict::waits);
    EXPECT_FALSE(limit.hasWaiting(host)) << "none has spoken";
    EXPECT_FALSE(limit.takeTurn());
    EXPECT_FALSE(limit.untilTurn());
    for (int speaker = 10; speaker < 10 + int(ConnectionRateLimit::kBurst); ++speaker)
        EXPECT_EQ(limit.admit(host, speaker, true).verdict, Verdict::admitted) << "ahead of them, on its share";

    // Silent ones fill the room to wait; each newcomer, silent or not, takes the place of the one
    // silent longest.
    for (int silent = 100; silent < 100 + ConnectionRateLimit::kWaitingInAll - 3; ++silent) {
        const ConnectionRateLimit::Admission admission = limit.admit(host, silent, false);
        EXPECT_EQ(admission.verdict, Verdict::waits);
        EXPECT_FALSE(admission.letGo);
    }
    EXPECT_EQ(limit.admit(host, 500, false).letGo, 0);
    const ConnectionRateLimit::Admission speaker = limit.admit(host, 600, true);
    EXPECT_EQ(speaker.verdict, Verdict::waits) << "over its allowance";
    EXPECT_EQ(speaker.letGo, 1);

    // One that waited in silence and then spoke takes its turn in the order it came.
    EXPECT_TRUE(limit.markSpoken(host, 500));
    clock.advance(kShare);
    EXPECT_EQ(limit.takeTurn()->descriptor, 500);
    clock.advance(kShare);
    EXPECT_EQ(limit.takeTurn()->descriptor, 600);
    EXPECT_FALSE(limit.hasWaiting(host));

    // Those that spoke keep their places: with all of them taken by such, newcomers are refused.
    limit.clear();
    for (int i = 0; i < int(ConnectionRateLimit::kBurst); ++i)
        limit.admit(host, 0, true);
    for (int i = 0; i < ConnectionRateLimit::kWaitingPerAddress; ++i)
        EXPECT_EQ(limit.admit(host, 700 + i, true).verdict, Verdict::waits);
    EXPECT_EQ(limit.admit(host, 800, true).verdict, Verdict::refused);
    EXPECT_EQ(limit.admit(host, 801, false).verdict, Verdict::waits) << "silent ones wait in the room left in all";
    EXPECT_FALSE(limit.markSpoken(host, 801)) << "no room for another that spoke";
    EXPECT_TRUE(limit.forget(700));
    EXPECT_FALSE(limit.forget(700));
}

// A connection within its address's allowance waits all the same when the caller has no room for
// it (no place to pair is free), without counting as over the allowance; and the connections that
// wait go in the order they came, whichever address they came from, as soon as their address has
// a share.
TEST(ConnectionRateLimitTest, WaitingConnectionsGoInTheOrderTheyCameAsTheirAddressesHaveShares)
{
    test::FakeClock clock;
    ConnectionRateLimit limit(clock);
    const QHostAddress busy(QStringLiteral("192.0.2.7"));
    const QHostAddress quiet(QStringLiteral("192.0.2.8"));
    for (int i = 0; i < int(ConnectionRateLimit::kBurst); ++i)
        limit.admit(busy, 0, true);
    EXPECT_EQ(limit.admit(busy, 1, true).verdict, Verdict::waits);
    const ConnectionRateLimit::Admission noRoom = limit.admit(quiet, 2, true, false);
    EXPECT_EQ(noRoom.verdict, Verdict::waits);
    EXPECT_FALSE(noRoom.firstOverLimit);
    EXPECT_EQ(limit.admit(quiet, 3, true).verdict, Verdict::waits) << "behind the one of its address that waits";

    EXPECT_EQ(limit.untilTurn(), 0ns) << "the quiet address has a share";
    EXPECT_EQ(limit.takeTurn()->descriptor, 2) << "the busy one's share has not come back";
    EXPECT_EQ(limit.takeTurn()->descriptor, 3);
    EXPECT_FALSE(limit.takeTurn());
    clock.advance(kShare);
    EXPECT_EQ(limit.admit(quiet, 4, true, false).verdict, Verdict::waits);
    EXPECT_EQ(limit.takeTurn()->descriptor, 1) << "it came first";
    EXPECT_EQ(limit.takeTurn()->descriptor, 4);
    EXPECT_FALSE(limit.untilTurn());
}

// Only connections that never send their pairing frame cost an address its allowance: one that
// does gives its share back.
TEST(ConnectionRateLimitTest, AConnectionThatSendsItsPairingFrameGivesItsShareBack)
{
    test::FakeClock clock;
    ConnectionRateLimit limit(clock);
    const QHostAddress host(QStringLiteral("192.0.2.7"));
    for (int round = 0; round < 10; ++round) {
        EXPECT_EQ(limit.admit(host, 0, true).verdict, Verdict::admitted);
        limit.refund(host);
    }
    for (int i = 0; i < int(ConnectionRateLimit::kBurst); ++i)
        EXPECT_EQ(limit.admit(host, 0, true).verdict, Verdict::admitted);
    limit.refund(host);
    limit.refund(host);
    limit.refund(host);
    limit.refund(host);
    for (int i = 0; i < int(ConnectionRateLimit::kBurst); ++i)
        EXPECT_EQ(limit.admit(host, 0, true).verdict, Verdict::admitted) << "no more than the burst comes back";
    EXPECT_EQ(limit.admit(host, 0, true).verdict, Verdict::waits);
}

// Many addresses, each seen once, are forgotten once quiet; one still over its limit is not.
TEST(ConnectionRateLimitTest, QuietAddressesAreForgottenButNotThoseOverTheirLimit)
{
    test::FakeClock clock;
    ConnectionRateLimit limit(clock);
    const QHostAddress busy(QStringLiteral("192.0.2.7"));
    while (limit.admit(busy, 7, true).verdict == Verdict::admitted) {
    }
    for (int i = 0; i < ConnectionRateLimit::kForgetAbove; ++i)
        EXPECT_EQ(limit.admit(QHostAddress(quint32(0x0A000000 + i)), 0, true).verdict, Verdict::admitted);
    EXPECT_TRUE(limit.hasWaiting(busy));
    clock.advance(100ms);
    EXPECT_EQ(limit.admit(QHostAddress(QStringLiteral("198.51.100.1")), 0, true).verdict, Verdict::admitted);
    EXPECT_TRUE(limit.hasWaiting(busy)) << "a busy address keeps its count and its waiting connection";
    EXPECT_FALSE(limit.takeTurn());
}

} // namespace
} // namespace zuvo
