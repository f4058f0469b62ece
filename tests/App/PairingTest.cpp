// Two application states in one process: discovery through the in-process DNS-SD network, the
// connection over real TLS on the loopback interface.
#include "App/PairingController.h"
#include "App/TransferController.h"
#include "ConnectionManager/PairingPlaces.h"
#include "PairedMachines.h"
#include "support/RunTask.h"

#include <QSignalSpy>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>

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

    void submit(const QString& typed) { ASSERT_TRUE(test::run(destination->pairing().submitPairingCode(typed))); }

    static double secondsLeft(AppState& state)
    {
        return state.connectionManager().pairingManager().secondsRemaining();
    }

    std::optional<QByteArray> sourceSession() const { return source->connectionManager().pairingManager().sessionKey(); }

    // Both machines' clocks move on together.
    void wait(std::chrono::seconds duration)
    {
        sourceClock.advance(duration);
        destinationClock.advance(duration);
    }

    // The destination's choice of the source, again, after it went back to the list.
    void chooseSourceAgain()
    {
        ASSERT_EQ(destination->currentStep(), Step::discovery);
        destination->pairing().selectPeer(destination->connectionManager().discoveredPeers().first());
        ASSERT_TRUE(test::waitUntil([&] { return source->connectionManager().incomingPeerReady(); }));
    }

    void expectBothPairWith(const QString& typed)
    {
        submit(typed);
        expectPairedWithEngine(*destination, DeviceRole::destination);
        ASSERT_TRUE(test::waitUntil([&] { return source->currentStep() == Step::userMapping; }));
        expectPairedWithEngine(*source, DeviceRole::source);
    }

    static void expectStillPairing(const AppState& state)
    {
        EXPECT_EQ(state.currentStep(), Step::pairing);
        EXPECT_FALSE(state.pairing().isPairingConfirmed());
        EXPECT_FALSE(state.transferEngine());
    }

    static void expectPairedWithEngine(const AppState& state, DeviceRole role)
    {
        EXPECT_EQ(state.currentStep(), Step::userMapping);
        EXPECT_TRUE(state.pairing().isPairingConfirmed());
        ASSERT_TRUE(state.transferEngine());
        EXPECT_EQ(state.transferEngine()->role(), role);
        EXPECT_EQ(state.transferEngine()->connection(), state.connectionManager().transferSession());
        EXPECT_EQ(&state.transfer().transferProgress(), &state.transferEngine()->progress());
        EXPECT_FALSE(state.pairing().pairingError());
    }
};

TEST_F(PairingTest, TheRightCodeTakesBothMachinesToTheAccountMappingWithTheirEngines)
{
    meet();
    EXPECT_EQ(code(), source->connectionManager().pairingManager().pairingCode());
    EXPECT_FALSE(destination->pairing().pairingCode()) << "the code is never advertised";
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
    EXPECT_EQ(destination->pairing().pairingError(), ConnectionError::pairingMismatch());
    EXPECT_FALSE(destination->pairing().isPairingInProgress());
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
    const QString expired = code();
    sourceClock.advance(PairingManager::kSessionLifetime + 1s);

    submit(expired);
    EXPECT_EQ(destination->pairing().pairingError(), ConnectionError::pairingExpired());
    expectStillPairing(*destination);
    test::spinFor(20ms);
    expectStillPairing(*source);
}

TEST_F(PairingTest, ASourceThatWaitedLongStartsItsSessionWhenTheDestinationConnects)
{
    chooseRoles();
    wait(70s);
    EXPECT_FALSE(source->pairing().pairingCode());
    connectToSource();
    ASSERT_TRUE(source->pairing().pairingCode());
    EXPECT_EQ(source->pairing().pairingCode(), source->connectionManager().pairingManager().pairingCode());
    EXPECT_DOUBLE_EQ(secondsLeft(*source), 60);
    EXPECT_DOUBLE_EQ(secondsLeft(*destination), 60);
    wait(59s);
    expectBothPairWith(code());
}

// The code that expired goes: both say so at once, and the source shows no code until the
// destination tries again, which brings a new code whose minute both count in full.
TEST_F(PairingTest, ASessionThatEndsUnpairedBringsANewCodeAndTheDestinationTriesAgainOnIt)
{
    meet();
    const auto first = sourceSession();
    const QString expired = code();
    wait(60s);
    EXPECT_TRUE(destination->connectionManager().pairingManager().isExpired());
    EXPECT_EQ(source->pairing().pairingError(), ConnectionError::pairingExpired()) << "both say so at once";
    ASSERT_TRUE(test::waitUntil(
        [&] { return destination->pairing().pairingError() == ConnectionError::pairingExpired(); }));
    EXPECT_FALSE(sourceSession());
    EXPECT_FALSE(source->pairing().codeToShow()) << "no code that no longer works";

    wait(7s);
    destination->pairing().retryPairing();
    ASSERT_TRUE(test::waitUntil([&] { return source->connectionManager().incomingPeerReady(); }));
    EXPECT_NE(sourceSession(), first);
    EXPECT_NE(code(), expired);
    EXPECT_EQ(source->pairing().pairingCode(), source->connectionManager().pairingManager().pairingCode())
        << "the source shows the new code";
    EXPECT_DOUBLE_EQ(secondsLeft(*source), 60);
    EXPECT_DOUBLE_EQ(secondsLeft(*destination), 60);
    expectBothPairWith(code());
}

// The destination leaves while the source shows its code, by its Cancel or by quitting: the
// source says at once that the other computer ended the session; killed, it closes without a
// word and the source says that the connection was lost. Either way the source keeps its code,
// which the destination that comes back pairs with, and the code's minute runs on.
TEST_F(PairingTest, TheDestinationLeavingWhileTheSourceShowsItsCodeIsHeardThereAndTheCodeStays)
{
    struct Case {
        const char* name;
        std::function<void()> leave;
        ConnectionError heard;
    };
    const std::vector<Case> cases = {
        {"cancel", [&] { destination->pairing().cancelPairing(DisconnectionReason::userCancelled); },
         ConnectionError::peerEndedSession()},
        {"quit", [&] { destination.reset(); }, ConnectionError::peerEndedSession()},
        {"killed",
         [&] {
             destination->connectionManager().transferSession()->disconnect();
             destination.reset();
         },
         ConnectionError::peerLost()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        source = machine("source", sourceClock);
        destination = machine("destination", destinationClock);
        followIncomingPeer();
        meet();
        EXPECT_FALSE(source->pairing().pairingError());
        const QString shown = code();
        wait(20s);
        c.leave();
        ASSERT_TRUE(test::waitUntil([&] { return source->pairing().destinationLeft() == c.heard; }));
        EXPECT_EQ(source->currentStep(), Step::pairing);
        EXPECT_FALSE(source->pairing().pairingError()) << "its session goes on";
        EXPECT_EQ(code(), shown);
        EXPECT_EQ(source->pairing().codeToShow(), shown);
        EXPECT_DOUBLE_EQ(secondsLeft(*source), 40);

        if (!destination)
            destination = machine("destination", destinationClock);
        if (destination->currentStep() == Step::welcome) {
            destination->goToNext();
            destination->pairing().chooseRole(DeviceRole::destination);
            ASSERT_TRUE(test::waitUntil([&] { return !destination->connectionManager().discoveredPeers().isEmpty(); }));
        }
        chooseSourceAgain();
        EXPECT_FALSE(source->pairing().destinationLeft()) << "it came back";
        EXPECT_DOUBLE_EQ(secondsLeft(*source), 40) << "coming back extends nothing";
        expectBothPairWith(shown);
    }
}

TEST_F(PairingTest, CancelOnTheSourceIsHeardOnTheDestinationAtOnceAndTryingAgainBringsANewCode)
{
    meet();
    source->pairing().cancelPairing(DisconnectionReason::userCancelled);
    EXPECT_EQ(source->currentStep(), Step::discovery);
    EXPECT_FALSE(source->pairing().pairingCode()) << "no code while nobody is connected";

    // The destination hears it without submitting anything, its own minute still running.
    ASSERT_TRUE(test::waitUntil(
        [&] { return destination->pairing().pairingError() == ConnectionError::peerEndedSession(); }));
    expectStillPairing(*destination);
    EXPECT_FALSE(destination->connectionManager().pairingManager().isExpired());

    // Trying again connects anew, which gives the source its new code.
    destination->pairing().retryPairing();
    ASSERT_TRUE(test::waitUntil([&] { return source->currentStep() == Step::pairing; }));
    ASSERT_TRUE(source->pairing().pairingCode());
    EXPECT_DOUBLE_EQ(secondsLeft(*source), 60);
    expectBothPairWith(code());
}

// The source's program quits while the destination's user types: the destination hears at once
// that the other computer ended the session.
TEST_F(PairingTest, QuittingTheSourceIsHeardOnTheDestinationAtOnce)
{
    meet();
    // What stands in for its discovery screen goes first.
    QObject::disconnect(&source->connectionManager(), &ConnectionManager::incomingPeerReadyChanged, source.get(), nullptr);
    source.reset();
    ASSERT_TRUE(test::waitUntil(
        [&] { return destination->pairing().pairingError() == ConnectionError::peerEndedSession(); }));
    expectStillPairing(*destination);
    EXPECT_FALSE(destination->connectionManager().transferSession());
}

// The third wrong code ends the session for its attempts, which both say at once; only the
// source's user makes a new code, with which both pair.
TEST_F(PairingTest, TryAgainOnTheSourceAfterThreeWrongCodesBringsANewCode)
{
    meet();
    for (int i = 1; i <= 3; ++i) {
        submit(wrongCode());
        EXPECT_EQ(destination->pairing().pairingError(), ConnectionError::pairingMismatch());
        ASSERT_TRUE(test::waitUntil(
            [&] { return source->connectionManager().pairingManager().failedAttempts() == i; }));
        // The person reads the code again.
        wait(1s);
    }
    EXPECT_TRUE(source->connectionManager().pairingManager().isExpired());
    EXPECT_EQ(source->pairing().pairingError(), ConnectionError::pairingAttemptsUsed());
    ASSERT_TRUE(test::waitUntil(
        [&] { return destination->pairing().pairingError() == ConnectionError::pairingAttemptsUsed(); }))
        << "the destination hears it without submitting again";
    expectStillPairing(*destination);
    const auto used = sourceSession();
    wait(60s);
    EXPECT_EQ(sourceSession(), used) << "only the source's user makes a new code now";

    source->pairing().retryPairing();
    EXPECT_NE(sourceSession(), used);
    EXPECT_EQ(source->pairing().pairingCode(), source->connectionManager().pairingManager().pairingCode());
    EXPECT_FALSE(source->connectionManager().pairingManager().isExpired());
    destination->pairing().retryPairing();
    ASSERT_TRUE(test::waitUntil([&] { return destination->connectionManager().transferSession() != nullptr; }));
    expectBothPairWith(code());
}

// After three wrong codes the destination's user presses Try Again before the source's does: the
// destination says it waits for a new code there, and pairs once the source's user made one.
TEST_F(PairingTest, TryAgainOnTheDestinationFirstWaitsForTheSourcesNewCodeAndPairs)
{
    meet();
    for (int i = 1; i <= 3; ++i) {
        submit(wrongCode());
        ASSERT_TRUE(test::waitUntil(
            [&] { return source->connectionManager().pairingManager().failedAttempts() == i; }));
        wait(1s);
    }
    ASSERT_TRUE(test::waitUntil(
        [&] { return destination->pairing().pairingError() == ConnectionError::pairingAttemptsUsed(); }));

    std::optional<ConnectionError> heard;
    QObject::connect(&destination->connectionManager(), &ConnectionManager::pairingEnded, destination.get(),
                     [&heard](const ConnectionError& why) { heard = why; });
    destination->pairing().retryPairing();
    EXPECT_TRUE(destination->pairing().awaitsNewCode());
    // The source refuses the new connection as it refused the code: nothing of that ends this
    // side's wait.
    ASSERT_TRUE(test::waitUntil([&] { return heard.has_value(); }));
    EXPECT_EQ(heard, ConnectionError::pairingAttemptsUsed());
    EXPECT_FALSE(destination->pairing().pairingError());
    EXPECT_TRUE(destination->pairing().awaitsNewCode());
    // Each step takes its user a moment: the source's allowance of connections from one address
    // is one of time, and this side connects again after every refusal.
    wait(1s);
    submit(code());
    EXPECT_EQ(destination->pairing().pairingError(), ConnectionError::pairingAttemptsUsed());
    EXPECT_TRUE(destination->pairing().awaitsNewCode()) << "still no new code there";

    const auto used = sourceSession();
    source->pairing().retryPairing();
    EXPECT_NE(sourceSession(), used);
    wait(1s);
    expectBothPairWith(code());
    EXPECT_FALSE(destination->pairing().awaitsNewCode());
}

// After a wrong code the destination connects again at once, to hear the source while its user
// types: both count down what is left of the code's minute, and when it runs out both say so at
// once.
TEST_F(PairingTest, AfterAWrongCodeBothSidesCountDownToTheSameMomentAndSayItEnded)
{
    meet();
    wait(25s);
    const QString shown = code();
    submit(wrongCode());
    ASSERT_EQ(destination->pairing().pairingError(), ConnectionError::pairingMismatch());
    ASSERT_TRUE(test::waitUntil([&] {
        return destination->connectionManager().transferSession() && source->connectionManager().incomingPeerReady();
    }));
    EXPECT_DOUBLE_EQ(secondsLeft(*source), 35);
    EXPECT_NEAR(secondsLeft(*destination), 35, 0.001);
    EXPECT_EQ(code(), shown);

    wait(35s);
    EXPECT_EQ(source->pairing().pairingError(), ConnectionError::pairingExpired());
    EXPECT_TRUE(destination->connectionManager().pairingManager().isExpired());
    ASSERT_TRUE(test::waitUntil(
        [&] { return destination->pairing().pairingError() == ConnectionError::pairingExpired(); }));
    expectStillPairing(*source);
    expectStillPairing(*destination);
}

// Back from the accounts once paired leaves the pairing on both computers: the one that went
// back looks for the other again, and the other says that it ended the session, over a screen
// from which Try Again looks again. Neither is left on a code screen whose session is over.
TEST_F(PairingTest, BackFromTheAccountsEndsThePairingOnBothAndBothCanPairAgain)
{
    for (const bool sourceGoesBack : {true, false}) {
        SCOPED_TRACE(sourceGoesBack ? "the source goes back" : "the destination goes back");
        source = machine("source", sourceClock);
        destination = machine("destination", destinationClock);
        followIncomingPeer();
        pair();
        std::unique_ptr<AppState>& back = sourceGoesBack ? source : destination;
        std::unique_ptr<AppState>& other = sourceGoesBack ? destination : source;
        const QString transfer = back->transferID();

        back->goBack();
        EXPECT_EQ(back->currentStep(), Step::discovery);
        EXPECT_EQ(back->deviceRole(), sourceGoesBack ? DeviceRole::source : DeviceRole::destination);
        EXPECT_FALSE(back->pairing().isPairingConfirmed());
        EXPECT_FALSE(back->transferEngine());
        EXPECT_FALSE(back->connectionManager().transferSession());
        EXPECT_NE(back->transferID(), transfer);
        EXPECT_FALSE(back->peerDeparture());
        if (sourceGoesBack) {
            // The destination says so over its accounts, and looks for the source again when asked.
            ASSERT_TRUE(test::waitUntil([&] { return other->peerDeparture().has_value(); }));
            EXPECT_EQ(*other->peerDeparture(), ConnectionError::peerEndedSession());
            EXPECT_EQ(other->currentStep(), Step::userMapping);
            other->pairing().pairAgain();
        } else {
            // The source is free at once: it waits for the destination again and says why.
            ASSERT_TRUE(test::waitUntil([&] { return other->currentStep() == Step::discovery; }));
            EXPECT_EQ(other->pairing().destinationLeft(), ConnectionError::peerEndedSession());
            EXPECT_FALSE(other->peerDeparture());
            EXPECT_NE(other->transferID(), transfer);
        }
        EXPECT_EQ(other->currentStep(), Step::discovery);
        connectToSource();
        expectBothPairWith(code());
    }
}

// The destination goes back from its accounts after the pairing and picks the source again: the
// source took the new connection at once with a new code, and they pair at the destination's
// first submission. Neither side shows an error for the other's leaving.
TEST_F(PairingTest, BackOnTheDestinationsAccountsThenPickingTheSourceAgainPairsWithoutAnError)
{
    pair();
    const QString first = code();
    std::vector<std::optional<ConnectionError>> errors;
    for (AppState* state : {source.get(), destination.get()}) {
        QObject::connect(&state->pairing(), &PairingController::pairingErrorChanged, state,
                         [&errors, state] { errors.push_back(state->pairing().pairingError()); });
    }

    destination->pairing().leavePairing();
    ASSERT_EQ(destination->currentStep(), Step::discovery);
    // By the time its user picks it again, the source waits for it.
    ASSERT_TRUE(test::waitUntil([&] { return source->currentStep() == Step::discovery; }));
    EXPECT_EQ(source->pairing().destinationLeft(), ConnectionError::peerEndedSession());
    connectToSource();
    EXPECT_EQ(code().size(), 6);
    EXPECT_NE(code(), first);
    EXPECT_FALSE(source->pairing().destinationLeft()) << "its destination is back";
    expectBothPairWith(code());
    EXPECT_TRUE(std::all_of(errors.begin(), errors.end(), [](const auto& error) { return !error; }));
    EXPECT_FALSE(source->peerDeparture());
    EXPECT_FALSE(destination->peerDeparture());
}

// A pairing belongs to its own session: half a minute after a pairing, either computer goes back
// or starts a new migration and they pair again at once. More than a minute after the first code
// was made, the second, with time left on both sides, still pairs: nothing of the first session
// ends the second.
TEST_F(PairingTest, PairingAgainSoonAfterAPairingRunsOnTheNewCodesOwnMinute)
{
    struct Case {
        const char* name;
        bool sourceLeaves;
        // Back from the accounts, or a new migration in the same role.
        bool goesBack;
    };
    for (const Case& c : {Case{"the destination goes back", false, true}, Case{"the source goes back", true, true},
                          Case{"the destination starts a new migration", false, false},
                          Case{"the source starts a new migration", true, false}}) {
        SCOPED_TRACE(c.name);
        source = machine("source", sourceClock);
        destination = machine("destination", destinationClock);
        followIncomingPeer();
        pair();
        const QString first = code();
        wait(30s);

        std::unique_ptr<AppState>& leaver = c.sourceLeaves ? source : destination;
        std::unique_ptr<AppState>& other = c.sourceLeaves ? destination : source;
        if (c.goesBack)
            leaver->goBack();
        else
            leaver->pairing().pairAgain();
        ASSERT_EQ(leaver->currentStep(), Step::discovery);
        if (c.sourceLeaves) {
            ASSERT_TRUE(test::waitUntil([&] { return other->peerDeparture().has_value(); }));
            other->pairing().pairAgain();
        }
        ASSERT_TRUE(test::waitUntil([&] { return source->currentStep() == Step::discovery; }));
        connectToSource();
        ASSERT_TRUE(test::waitUntil([&] { return destination->connectionManager().transferSession() != nullptr; }));
        EXPECT_NE(code(), first);

        wait(35s);
        EXPECT_FALSE(destination->pairing().isSessionExpired());
        EXPECT_FALSE(destination->pairing().pairingError());
        EXPECT_NEAR(destination->pairing().secondsRemaining(), 25, 1);
        EXPECT_NEAR(source->pairing().secondsRemaining(), 25, 1);
        expectBothPairWith(code());
    }
}

TEST_F(PairingTest, AnExpiredDestinationStaysExpiredUntilItConnectsAgain)
{
    meet();
    destinationClock.advance(PairingManager::kSessionLifetime + 1s);
    ASSERT_TRUE(destination->connectionManager().pairingManager().isExpired());

    submit(code());
    EXPECT_EQ(destination->pairing().pairingError(), ConnectionError::pairingExpired());
    expectStillPairing(*destination);

    destination->pairing().retryPairing();
    EXPECT_FALSE(destination->pairing().pairingError());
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
    destination->pairing().selectPeer(destination->connectionManager().discoveredPeers().first());
    EXPECT_EQ(destination->currentStep(), Step::pairing);
    ASSERT_TRUE(test::waitUntil([&] { return destination->pairing().pairingError().has_value(); }));
    EXPECT_EQ(destination->pairing().pairingError(), ConnectionError::tlsHandshakeFailed());

    // Submitting tries the connection again and says why it failed.
    submit(QStringLiteral("123456"));
    EXPECT_EQ(destination->pairing().pairingError(), ConnectionError::tlsHandshakeFailed());
    expectStillPairing(*destination);
    EXPECT_FALSE(source->pairing().pairingCode()) << "no destination ever reached the source";

    // Choosing the source again connects; its code comes with the connection.
    network->failResolve.clear();
    destination->pairing().cancelPairing(DisconnectionReason::userCancelled);
    destination->pairing().selectPeer(destination->connectionManager().discoveredPeers().first());
    ASSERT_TRUE(test::waitUntil([&] { return source->currentStep() == Step::pairing; }));
    submit(code());
    expectPairedWithEngine(*destination, DeviceRole::destination);
}

// A source whose migration has ended is found by no destination: no destination could pair with
// it, and the new computer's next search lists it no more.
TEST_F(PairingTest, ASourceWhoseMigrationEndedIsFoundNoMore)
{
    pair();
    ASSERT_FALSE(HasFatalFailure());
    for (AppState* machine : {source.get(), destination.get()}) {
        while (machine->currentStep() != Step::complete)
            machine->goToNext();
    }
    EXPECT_FALSE(source->pairing().isAdvertised());
    EXPECT_TRUE(network->services().isEmpty()) << "nothing of it is announced";

    destination->pairing().startNewMigration();
    destination->goToNext();
    destination->pairing().chooseRole(DeviceRole::destination);
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(destination->connectionManager().discoveredPeers().isEmpty());

    // Once it starts a new migration itself, it is found again.
    source->pairing().startNewMigration();
    source->goToNext();
    source->pairing().chooseRole(DeviceRole::source);
    ASSERT_TRUE(test::waitUntil([&] { return !destination->connectionManager().discoveredPeers().isEmpty(); }));
}

// Like the source's, the destination's minute begins when its connection to the source is made:
// while it connects, to a source that cannot be reached too, nothing counts down.
TEST_F(PairingTest, TheDestinationCountsNothingDownUntilItHasConnected)
{
    chooseRoles();
    ASSERT_TRUE(test::waitUntil([&] { return !destination->connectionManager().discoveredPeers().isEmpty(); }));
    const DiscoveredPeer found = destination->connectionManager().discoveredPeers().first();
    const double whole = std::chrono::duration<double>(PairingManager::kSessionLifetime).count();
    network->holdResolve = true;
    destination->pairing().selectPeer(found);
    ASSERT_EQ(destination->currentStep(), Step::pairing);
    EXPECT_DOUBLE_EQ(destination->pairing().secondsRemaining(), whole);
    destinationClock.advance(std::chrono::seconds(20));
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_DOUBLE_EQ(destination->pairing().secondsRemaining(), whole) << "nothing runs out while it connects";

    network->holdResolve = false;
    destination->pairing().cancelPairing(DisconnectionReason::userCancelled);
    destination->pairing().selectPeer(found);
    ASSERT_TRUE(test::waitUntil([&] { return destination->connectionManager().transferSession() != nullptr; }));
    destinationClock.advance(std::chrono::seconds(5));
    EXPECT_TRUE(test::waitUntil([&] { return destination->pairing().secondsRemaining() <= whole - 5; }))
        << destination->pairing().secondsRemaining();
}

// While its user types, newcomers from other hosts, each beginning a TLS handshake it never
// completes, take the destination's place at the source. The code it submits goes on a new
// connection at once: its screen shows no error and stays on the pairing step until paired, and
// the source's code stays the one shown.
TEST_F(PairingTest, ADestinationWhosePlaceWasTakenPairsOnANewConnectionWithoutAChangeOfScreen)
{
    meet();
    const QString shown = code();
    const auto session = sourceSession();
    std::vector<std::unique_ptr<QTcpSocket>> newcomers;
    for (int host = 2; host < 2 + int(PairingPlaces::kPlaces); ++host) {
        auto socket = std::make_unique<QTcpSocket>();
        QObject::connect(socket.get(), &QTcpSocket::connected, socket.get(),
                         [begun = socket.get()] { begun->write("\x16", 1); });
        socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(host)));
        socket->connectToHost(QHostAddress::LocalHost, network->services().first().port);
        newcomers.push_back(std::move(socket));
    }
    ASSERT_TRUE(test::waitUntil([&] {
        return !source->connectionManager().incomingPeerAddresses().contains(QStringLiteral("127.0.0.1"));
    }));
    wait(1s);

    std::vector<Step> steps;
    QObject::connect(destination.get(), &Session::currentStepChanged, destination.get(),
                     [&] { steps.push_back(destination->currentStep()); });
    QSignalSpy errors(&destination->pairing(), &PairingController::pairingErrorChanged);
    submit(shown);
    expectPairedWithEngine(*destination, DeviceRole::destination);
    EXPECT_EQ(steps, std::vector<Step>{Step::userMapping});
    EXPECT_EQ(errors.count(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return source->currentStep() == Step::userMapping; }));
    EXPECT_EQ(sourceSession(), session) << "within one session";
    EXPECT_EQ(source->connectionManager().pairingManager().failedAttempts(), 0);
}

// After the pairing and until the transfer begins, each side hears at once that the other left,
// its user starting over or its program quitting: the other computer ended the session. The
// destination's screen stays where it was and says so; a transfer waiting to begin does not end in
// a failure. The source waits for a destination again at once, and says why.
TEST_F(PairingTest, EachSideHearsTheOtherLeaveAfterThePairingAtEveryStepBeforeTheTransfer)
{
    struct Case {
        const char* name;
        bool sourceLeaves;
        bool quits;
        // How far the one that stays went on after the pairing.
        int stepsOn;
        bool transferWaits;
        Step shown;
    };
    const std::vector<Case> cases = {
        {"the source quits on the accounts", true, true, 0, false, Step::userMapping},
        {"the source starts over on What to Move", true, false, 0, false, Step::userMapping},
        {"the source starts over while the destination waits for it", true, false, 1, true, Step::progress},
        {"the destination quits on What to Move", false, true, 1, false, Step::manifest},
        {"the destination starts over on the checks", false, false, 2, false, Step::preflight},
        {"the destination quits on the review", false, true, 3, false, Step::preflightSummary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        source = machine("source", sourceClock);
        destination = machine("destination", destinationClock);
        followIncomingPeer();
        pair();
        std::unique_ptr<AppState>& leaver = c.sourceLeaves ? source : destination;
        std::unique_ptr<AppState>& stayer = c.sourceLeaves ? destination : source;
        for (int step = 0; step < c.stepsOn; ++step)
            stayer->goToNext();
        if (c.transferWaits)
            stayer->transfer().startTransfer();
        ASSERT_EQ(stayer->currentStep(), c.shown);
        EXPECT_FALSE(stayer->peerDeparture());

        if (c.quits) {
            QObject::disconnect(&leaver->connectionManager(), nullptr, leaver.get(), nullptr);
            leaver.reset();
        } else {
            leaver->reset();
        }
        if (c.sourceLeaves) {
            ASSERT_TRUE(test::waitUntil([&] { return stayer->peerDeparture().has_value(); }));
            EXPECT_EQ(*stayer->peerDeparture(), ConnectionError::peerEndedSession());
            test::spinFor(100ms);
            EXPECT_EQ(stayer->currentStep(), c.shown) << "only a new migration goes on from here";
        } else {
            ASSERT_TRUE(test::waitUntil([&] { return stayer->currentStep() == Step::discovery; }));
            EXPECT_EQ(stayer->pairing().destinationLeft(), ConnectionError::peerEndedSession());
            EXPECT_EQ(stayer->deviceRole(), DeviceRole::source);
            EXPECT_FALSE(stayer->transferEngine());
            EXPECT_FALSE(stayer->peerDeparture());
        }
        if (leaver) {
            EXPECT_FALSE(leaver->peerDeparture()) << "the side that left was not left";
        }
    }
}

// Trying again after the other computer left starts over in the same role, looking again; going
// back to the welcome screen is a new migration too.
TEST_F(PairingTest, AfterTheOtherComputerLeftTryAgainLooksForItAgain)
{
    pair();
    source->reset();
    ASSERT_TRUE(test::waitUntil([&] { return destination->peerDeparture().has_value(); }));
    const QString transfer = destination->transferID();

    destination->pairing().pairAgain();
    EXPECT_FALSE(destination->peerDeparture());
    EXPECT_EQ(destination->currentStep(), Step::discovery);
    EXPECT_EQ(destination->deviceRole(), DeviceRole::destination);
    EXPECT_NE(destination->transferID(), transfer);
    EXPECT_FALSE(destination->transferEngine());

    source->goToNext();
    source->pairing().chooseRole(DeviceRole::source);
    connectToSource();
    expectBothPairWith(code());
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
