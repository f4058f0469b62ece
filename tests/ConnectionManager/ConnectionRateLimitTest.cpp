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
        EXPECT_EQ(limit.admit(host, descriptor++).verdict, Verdict::admitted);
    const ConnectionRateLimit::Admission over = limit.admit(host, descriptor++);
    EXPECT_EQ(over.verdict, Verdict::waits);
    EXPECT_TRUE(over.firstOverLimit);
    EXPECT_FALSE(limit.admit(host, descriptor++).firstOverLimit) << "told once";
    EXPECT_EQ(limit.admit(QHostAddress(QStringLiteral("192.0.2.8")), 0).verdict, Verdict::admitted)
        << "another address";

    // The waiting ones go in the order they came, one as each share of a second comes back;
    // a newcomer meanwhile waits behind them.
    EXPECT_FALSE(limit.takeTurn(host));
    EXPECT_NEAR(std::chrono::duration<double>(limit.untilTurn(host)).count(), 1 / ConnectionRateLimit::kPerSecond, 1e-6);
    clock.advance(kShare);
    EXPECT_EQ(limit.admit(host, descriptor).verdict, Verdict::waits);
    EXPECT_EQ(limit.takeTurn(host), 103);
    EXPECT_FALSE(limit.takeTurn(host));
    clock.advance(2 * kShare);
    EXPECT_EQ(limit.takeTurn(host), 104);
    EXPECT_EQ(limit.takeTurn(host), 105);
    EXPECT_FALSE(limit.hasWaiting(host));

    // A quiet spell refills no more than the burst.
    clock.advance(1h);
    for (int i = 0; i < int(ConnectionRateLimit::kBurst); ++i)
        EXPECT_EQ(limit.admit(host, 0).verdict, Verdict::admitted);
    EXPECT_TRUE(limit.admit(host, 0).firstOverLimit);
}

// However fast an address opens connections, a few wait and the others are refused; those that
// gave up while they waited leave their room.
TEST(ConnectionRateLimitTest, AFewWaitAndTheRestAreRefused)
{
    test::FakeClock clock;
    ConnectionRateLimit limit(clock);
    const QHostAddress host(QStringLiteral("192.0.2.7"));
    for (int i = 0; i < int(ConnectionRateLimit::kBurst); ++i)
        limit.admit(host, 0);
    for (int i = 0; i < ConnectionRateLimit::kWaitingPerAddress; ++i)
        EXPECT_EQ(limit.admit(host, 10 + i).verdict, Verdict::waits);
    EXPECT_EQ(limit.admit(host, 99).verdict, Verdict::refused);

    EXPECT_EQ(limit.takeWaiting([](int descriptor) { return descriptor == 11; }), std::vector<int>{11});
    EXPECT_EQ(limit.admit(host, 14).verdict, Verdict::waits);
    clock.advance(kShare);
    EXPECT_EQ(limit.takeTurn(host), 10);

    // All addresses together keep no more waiting than a bound.
    int descriptor = 1000;
    for (quint32 other = 0; other < 64; ++other) {
        const QHostAddress address(0x0A000000 + other);
        for (int i = 0; i < int(ConnectionRateLimit::kBurst); ++i)
            limit.admit(address, 0);
        limit.admit(address, descriptor++);
    }
    EXPECT_EQ(limit.takeWaiting().size(), std::size_t(ConnectionRateLimit::kWaitingInAll));
}

// Only connections that never send their pairing frame cost an address its allowance: one that
// does gives its share back.
TEST(ConnectionRateLimitTest, AConnectionThatSendsItsPairingFrameGivesItsShareBack)
{
    test::FakeClock clock;
    ConnectionRateLimit limit(clock);
    const QHostAddress host(QStringLiteral("192.0.2.7"));
    for (int round = 0; round < 10; ++round) {
        EXPECT_EQ(limit.admit(host, 0).verdict, Verdict::admitted);
        limit.refund(host);
    }
    for (int i = 0; i < int(ConnectionRateLimit::kBurst); ++i)
        EXPECT_EQ(limit.admit(host, 0).verdict, Verdict::admitted);
    limit.refund(host);
    limit.refund(host);
    limit.refund(host);
    limit.refund(host);
    for (int i = 0; i < int(ConnectionRateLimit::kBurst); ++i)
        EXPECT_EQ(limit.admit(host, 0).verdict, Verdict::admitted) << "no more than the burst comes back";
    EXPECT_EQ(limit.admit(host, 0).verdict, Verdict::waits);
}

// Many addresses, each seen once, are forgotten once quiet; one still over its limit is not.
TEST(ConnectionRateLimitTest, QuietAddressesAreForgottenButNotThoseOverTheirLimit)
{
    test::FakeClock clock;
    ConnectionRateLimit limit(clock);
    const QHostAddress busy(QStringLiteral("192.0.2.7"));
    while (limit.admit(busy, 7).verdict == Verdict::admitted) {
    }
    for (int i = 0; i < ConnectionRateLimit::kForgetAbove; ++i)
        EXPECT_EQ(limit.admit(QHostAddress(quint32(0x0A000000 + i)), 0).verdict, Verdict::admitted);
    EXPECT_TRUE(limit.hasWaiting(busy));
    clock.advance(100ms);
    EXPECT_EQ(limit.admit(QHostAddress(QStringLiteral("198.51.100.1")), 0).verdict, Verdict::admitted);
    EXPECT_TRUE(limit.hasWaiting(busy)) << "a busy address keeps its count and its waiting connection";
    EXPECT_FALSE(limit.takeTurn(busy));
}

} // namespace
} // namespace zuvo
