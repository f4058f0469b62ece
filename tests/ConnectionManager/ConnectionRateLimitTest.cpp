#include "ConnectionManager/ConnectionRateLimit.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using Verdict = ConnectionRateLimit::Verdict;

TEST(ConnectionRateLimitTest, AnAddressHasAFewConnectionsAtOnceThenAFewASecond)
{
    test::FakeClock clock;
    ConnectionRateLimit limit(clock);
    const QHostAddress host(QStringLiteral("192.0.2.7"));
    for (int i = 0; i < int(ConnectionRateLimit::kBurst); ++i)
        EXPECT_EQ(limit.admit(host), Verdict::admitted);
    EXPECT_EQ(limit.admit(host), Verdict::overLimit);
    EXPECT_EQ(limit.admit(host), Verdict::stillOverLimit);
    EXPECT_EQ(limit.admit(QHostAddress(QStringLiteral("192.0.2.8"))), Verdict::admitted) << "another address";

    // One more as its share of a second comes back, and the next refusal is news again.
    clock.advance(std::chrono::milliseconds(1000 / int(ConnectionRateLimit::kPerSecond) + 1));
    EXPECT_EQ(limit.admit(host), Verdict::admitted);
    EXPECT_EQ(limit.admit(host), Verdict::overLimit);

    // A quiet spell refills no more than the burst.
    clock.advance(1h);
    for (int i = 0; i < int(ConnectionRateLimit::kBurst); ++i)
        EXPECT_EQ(limit.admit(host), Verdict::admitted);
    EXPECT_EQ(limit.admit(host), Verdict::overLimit);
}

// Many addresses, each seen once, are forgotten once quiet; one still over its limit is not.
TEST(ConnectionRateLimitTest, QuietAddressesAreForgottenButNotThoseOverTheirLimit)
{
    test::FakeClock clock;
    ConnectionRateLimit limit(clock);
    const QHostAddress busy(QStringLiteral("192.0.2.7"));
    while (limit.admit(busy) == Verdict::admitted) {
    }
    for (int i = 0; i < ConnectionRateLimit::kForgetAbove; ++i)
        EXPECT_EQ(limit.admit(QHostAddress(quint32(0x0A000000 + i))), Verdict::admitted);
    EXPECT_EQ(limit.admit(busy), Verdict::stillOverLimit);
    clock.advance(100ms);
    EXPECT_EQ(limit.admit(QHostAddress(QStringLiteral("198.51.100.1"))), Verdict::admitted);
    EXPECT_EQ(limit.admit(busy), Verdict::stillOverLimit) << "a busy address keeps its count";
}

} // namespace
} // namespace zuvo
