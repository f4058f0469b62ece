// Two application states in one process: discovery through the in-process DNS-SD network, the
// connection over real TLS on the loopback interface.
#include "PairedMachines.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using Step = MigrationStep;

class PairingTest : public ::testing::Test, protected test::PairedMachines {
protected:
    QString wrongCode() const
    {
        return code() == QLatin1String("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
    }

    void submit(const QString& typed) { ASSERT_TRUE(test::run(destination->submitPairingCode(typed))); }

    static void expectStillPairing(const AppState& state)
    {
        EXPECT_EQ(state.currentStep(), Step::pairing);
        EXPECT_FALSE(state.isPairingConfirmed());
        EXPECT_FALSE(state.transferEngine());
    }

    static void expectPairedWithEngine(const AppState& state, DeviceRole role)
    {
        EXPECT_EQ(state.currentStep(), Step::userMapping);
        EXPECT_TRUE(state.isPairingConfirmed());
        ASSERT_TRUE(state.transferEngine());
        EXPECT_EQ(state.transferEngine()->role(), role);
        EXPECT_EQ(state.transferEngine()->connection(), state.connectionManager().transferSession());
        EXPECT_EQ(&state.transferProgress(), &state.transferEngine()->progress());
        EXPECT_FALSE(state.pairingError());
    }
};

TEST_F(PairingTest, TheRightCodeTakesBothMachinesToTheAccountMappingWithTheirEngines)
{
    meet();
    EXPECT_EQ(code(), source->connectionManager().pairingManager().pairingCode());
    EXPECT_FALSE(destination->pairingCode()) << "the code is never advertised";
    EXPECT_EQ(source->connectionManager().incomingPeerAddresses(), QStringList{QStringLiteral("127.0.0.1")});

    submit(code());
    expectPairedWithEngine(*destination, DeviceRole::destination);
    ASSERT_TRUE(test::waitUntil([&] { return source->currentStep() == Step::userMapping; }));
    expectPairedWithEngine(*source, DeviceRole::source);
    EXPECT_TRUE(source->transferEngine()->categoryHandlers().find(QStringLiteral("keychain")))
        << "the transfer key opens the keychain category";

    // The two engines share one conversation.
    MessageHeader header;
    header.type = MessageType::manifest;
    ASSERT_TRUE(test::run(destination->transferEngine()->connection()->send(header)));
    const auto received = test::run(source->transferEngine()->connection()->receiveMessage());
    ASSERT_TRUE(received);
    EXPECT_EQ(received->header.type, MessageType::manifest);
}

TEST_F(PairingTest, AWrongCodeAdvancesNeitherMachineAndTheRightOneThenPairsOnANewConnection)
{
    meet();
    submit(wrongCode());
    EXPECT_EQ(destination->pairingError(), ConnectionError::pairingMismatch());
    EXPECT_FALSE(destination->isPairingInProgress());
    expectStillPairing(*destination);
    ASSERT_TRUE(test::waitUntil([&] { return source->connectionManager().pairingManager().failedAttempts() == 1; }));
    test::spinFor(20ms);
    expectStillPairing(*source);

    submit(code());
    expectPairedWithEngine(*destination, DeviceRole::destination);
    ASSERT_TRUE(test::waitUntil([&] { return source->currentStep() == Step::userMapping; }));
    expectPairedWithEngine(*source, DeviceRole::source);
}

TEST_F(PairingTest, AConfirmationAfterTheSourcesSessionExpiredAdvancesNeither)
{
    meet();
    sourceClock.advance(PairingManager::kSessionLifetime + 1s);
    ASSERT_TRUE(source->connectionManager().pairingManager().isExpired());

    submit(code());
    EXPECT_EQ(destination->pairingError(), ConnectionError::pairingExpired());
    expectStillPairing(*destination);
    test::spinFor(20ms);
    expectStillPairing(*source);

    // Try Again on the source: a new code, and the destination's next connection pairs with it.
    source->retryPairing();
    EXPECT_NE(source->pairingCode(), std::nullopt);
    EXPECT_FALSE(source->connectionManager().pairingManager().isExpired());
    submit(code());
    expectPairedWithEngine(*destination, DeviceRole::destination);
    ASSERT_TRUE(test::waitUntil([&] { return source->currentStep() == Step::userMapping; }));
}

TEST_F(PairingTest, AnExpiredDestinationStaysExpiredUntilItConnectsAgain)
{
    meet();
    destinationClock.advance(PairingManager::kSessionLifetime + 1s);
    ASSERT_TRUE(destination->connectionManager().pairingManager().isExpired());

    submit(code());
    EXPECT_EQ(destination->pairingError(), ConnectionError::pairingExpired());
    expectStillPairing(*destination);

    destination->retryPairing();
    EXPECT_FALSE(destination->pairingError());
    ASSERT_TRUE(test::waitUntil([&] { return destination->connectionManager().transferSession() != nullptr; }));
    EXPECT_FALSE(destination->connectionManager().pairingManager().isExpired());
    submit(code());
    expectPairedWithEngine(*destination, DeviceRole::destination);
}

TEST_F(PairingTest, AFailedConnectIsShownOnThePairingStep)
{
    chooseRoles();
    ASSERT_TRUE(test::waitUntil([&] { return !destination->connectionManager().discoveredPeers().isEmpty(); }));
    network->failResolve = QStringLiteral("gone");
    destination->selectPeer(destination->connectionManager().discoveredPeers().first());
    EXPECT_EQ(destination->currentStep(), Step::pairing);
    ASSERT_TRUE(test::waitUntil([&] { return destination->pairingError().has_value(); }));
    EXPECT_EQ(destination->pairingError(), ConnectionError::tlsHandshakeFailed());

    // Submitting tries the connection again and says why it failed.
    submit(code());
    EXPECT_EQ(destination->pairingError(), ConnectionError::tlsHandshakeFailed());
    expectStillPairing(*destination);

    network->failResolve.clear();
    submit(code());
    expectPairedWithEngine(*destination, DeviceRole::destination);
}

TEST_F(PairingTest, ResetAfterPairingStopsAndDisconnectsEverything)
{
    meet();
    submit(code());
    ASSERT_TRUE(test::waitUntil([&] { return source->currentStep() == Step::userMapping; }));

    source->reset();
    EXPECT_TRUE(network->services().isEmpty()) << "advertising stopped";
    EXPECT_FALSE(source->connectionManager().transferSession());
    EXPECT_EQ(source->connectionManager().state(), ConnectionState::idle());
    EXPECT_FALSE(source->transferEngine());
    const auto session = destination->connectionManager().transferSession();
    ASSERT_TRUE(session);
    EXPECT_THROW(test::run(session->receiveMessage()), std::exception) << "the connection is closed";
}

} // namespace
} // namespace zuvo
