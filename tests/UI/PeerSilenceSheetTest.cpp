// The source's window over the account screen while the destination, paired, answers nothing:
// once a question's time has passed, a sheet says that the other computer does not answer; its
// user waits on or goes back to the welcome screen, and a departure says more than a silence.
#include "ScreenFixture.h"

#include "ConnectionManager/ConnectionManager.h"
#include "support/FakeClock.h"

#include <QDialog>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using Step = MigrationStep;

class PeerSilenceSheetTest : public ::testing::Test, protected test::ScreenFixture {
protected:
    // The source's window, paired with a destination that is only a connection: nothing on its
    // side reads what the source asks.
    void pairWithSilentDestination()
    {
        Options options;
        options.name = QStringLiteral("source");
        options.accountScan = accounts.scan(QStringLiteral("tester"));
        open(options);
        state->goToNext();
        state->pairing().chooseRole(DeviceRole::source);

        ConnectionManager::Dependencies dependencies;
        dependencies.clock = &destinationClock;
        dependencies.discovery = network;
        dependencies.interfaceAddresses = [] { return std::vector<InterfaceAddress>{}; };
        dependencies.listenAddress = QHostAddress::LocalHost;
        destination = std::make_unique<ConnectionManager>(std::move(dependencies));
        destination->startDiscovery();
        ASSERT_TRUE(test::waitUntil([&] { return !destination->discoveredPeers().isEmpty(); }));
        ASSERT_TRUE(test::run(destination->connectToPeer(destination->discoveredPeers().first())));
        ASSERT_TRUE(test::waitUntil([&] { return state->pairing().pairingCode().has_value(); }));
        ASSERT_TRUE(test::run(destination->sendPairingConfirm(*state->pairing().pairingCode())));
        ASSERT_TRUE(test::waitUntil([&] { return state->currentStep() == Step::userMapping; }));
        // The account screen asks about the destination's accounts as it comes on screen.
        ASSERT_TRUE(test::waitUntil([&] { return state->connectionManager().isAskingPeer(); }));
        settle();
    }

    bool sheetShown() const { return find(QStringLiteral("peerSilenceSheet")) != nullptr; }

    test::FakeClock destinationClock;
    std::unique_ptr<ConnectionManager> destination;
};

TEST_F(PeerSilenceSheetTest, ASilentDestinationIsNamedAndTheUserWaitsOnOrGoesBack)
{
    pairWithSilentDestination();
    EXPECT_FALSE(sheetShown());
    clock.advance(AccountsController::kPeerAccountsTimeout);
    ASSERT_TRUE(test::waitUntil([&] { return sheetShown(); }));
    const auto* sheet = find<QDialog>(QStringLiteral("peerSilenceSheet"));
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowTitle(), "No Answer");
    EXPECT_EQ(textOf(QStringLiteral("peerSilenceText")),
              "The other computer does not answer. It may be busy, or zuvo may have stopped on it.");
    EXPECT_EQ(state->currentStep(), Step::userMapping);

    // Waiting on closes the sheet for another while.
    ASSERT_TRUE(click(QStringLiteral("keepWaitingButton")));
    EXPECT_TRUE(test::waitUntil([&] { return !sheetShown(); }));
    clock.advance(AccountsController::kPeerAccountsTimeout);
    ASSERT_TRUE(test::waitUntil([&] { return sheetShown(); })) << "still no answer";

    // Going back ends the migration.
    ASSERT_TRUE(click(QStringLiteral("backToWelcomeButton")));
    EXPECT_TRUE(test::waitUntil([&] { return !sheetShown(); }));
    EXPECT_EQ(state->currentStep(), Step::welcome);
    EXPECT_FALSE(state->connectionManager().transferSession());
}

// The silent destination leaves: the source waits for a destination again at once, and its
// waiting screen names the leaving instead of the silence.
TEST_F(PeerSilenceSheetTest, ADestinationThatLeavesIsNamedInsteadOfItsSilence)
{
    pairWithSilentDestination();
    clock.advance(AccountsController::kPeerAccountsTimeout);
    ASSERT_TRUE(test::waitUntil([&] { return sheetShown(); }));
    destination.reset();
    ASSERT_TRUE(test::waitUntil([&] { return state->currentStep() == Step::discovery; }));
    EXPECT_TRUE(test::waitUntil([&] { return !sheetShown(); }));
    EXPECT_FALSE(find(QStringLiteral("peerDepartureSheet")));
    EXPECT_EQ(textOf(QStringLiteral("destinationLeftNote")),
              "The other computer ended the session. It can connect again to pair anew.");
}

} // namespace
} // namespace zuvo
