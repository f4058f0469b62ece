/*
 * Checks that PacedListener passes accepted descriptors to onConnection at no more than a set
 * number per time window, holding the rest until later windows, and that listening on an address
 * the machine does not hold fails with an error text.
 */
#include "ConnectionManager/PacedListener.h"
#include "support/RunTask.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <unistd.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

// Opens count client sockets one after another, each given up to five seconds to connect; the
// returned vector keeps them all open.
std::vector<std::unique_ptr<QTcpSocket>> connectMany(quint16 port, int count)
{
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < count; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(sockets.back()->waitForConnected(5000));
    }
    return sockets;
}

TEST(PacedListenerTest, ConnectionsBeyondAWindowsShareWaitInTheQueue)
{
    // Three per hour means that, during the test, only the first window ever passes.
    PacedListener listener(PacedListener::Pace{3, 1h});
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    ASSERT_NE(listener.port(), 0);
    std::vector<int> taken;
    listener.onConnection = [&](int descriptor) { taken.push_back(descriptor); };
    const auto sockets = connectMany(listener.port(), 5);
    ASSERT_TRUE(test::waitUntil([&] { return taken.size() == 3; }));
    // A short pause gives any extra connection time to show up before the count is checked.
    test::spinFor(50ms);
    EXPECT_EQ(taken.size(), 3u) << "the rest wait for the next window";
    // The test closes the descriptors it was given.
    for (const int descriptor : taken)
        ::close(descriptor);
}

TEST(PacedListenerTest, TheQueueIsTakenInTurnWindowAfterWindow)
{
    // At two per 10 ms window, seven connections need four windows.
    PacedListener listener(PacedListener::Pace{2, 10ms});
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    std::vector<int> taken;
    listener.onConnection = [&](int descriptor) { taken.push_back(descriptor); };
    const auto sockets = connectMany(listener.port(), 7);
    EXPECT_TRUE(test::waitUntil([&] { return taken.size() == 7; }));
    for (const int descriptor : taken)
        ::close(descriptor);
}

TEST(PacedListenerTest, AnAddressThisMachineDoesNotHoldIsReported)
{
    PacedListener listener;
    EXPECT_FALSE(listener.listen(QHostAddress(QStringLiteral("192.0.2.1"))));
    EXPECT_FALSE(listener.isListening());
    EXPECT_FALSE(listener.errorString().isEmpty());
}

} // namespace
} // namespace zuvo
