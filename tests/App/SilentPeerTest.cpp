// The destination falls silent while its user has not yet confirmed the receiving account, for
// longer than three of the source's questions may wait. The source asks one question at a time,
// each ends at its deadline, and it says that the other computer does not answer; a connection
// cut meanwhile is heard as lost, and a destination that answers again is heard again.
#include "PairedMachines.h"
#include "Transfer/Wire/PreFlightConflictRequest.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"
#include "Transfer/Wire/WireFormat.h"
#include "support/FakeAccounts.h"
#include "support/RunTask.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

// Shuts down, in this process, the end of the TCP connection that is connected to `port` on the
// loopback interface, as a computer cut off or a killed program would: without TLS's closing
// word. True when it found one.
bool cutConnectionTo(quint16 port)
{
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& name : descriptors.entryList(QDir::Files | QDir::System)) {
        bool number = false;
        const int fd = name.toInt(&number);
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (!number || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
            continue;
        const QHostAddress address(reinterpret_cast<const sockaddr*>(&peer));
        const quint16 peerPort = peer.ss_family == AF_INET6
            ? ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port)
            : ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
        if (address.isLoopback() && peerPort == port)
            return ::shutdown(fd, SHUT_RDWR) == 0;
    }
    return false;
}

class SilentPeerTest : public ::testing::Test, protected test::PairedMachines {
protected:
    SilentPeerTest()
    {
        oldComputer.add("ann", "Ann Example");
        newComputer.add("bob", "Bob Example");
        newComputer.add("carol", "Carol Example");
        listAccountsOf(oldComputer.scan("ann"), newComputer.scan("bob"));
    }

    TransferSession& destinationSide() const { return *destination->connectionManager().transferSession(); }

    std::optional<PreFlightConflictRequest> nextQuestion()
    {
        const auto message = test::run(destinationSide().receiveMessage());
        if (!message || message->header.type != MessageType::preFlightConflictRequest || !message->payload)
            return std::nullopt;
        return json::decode<PreFlightConflictRequest>(*message->payload);
    }

    // The destination's answer as it stands: its accounts, bob chosen, and whether its user has
    // yet to confirm him.
    bool answerWithAccounts(const PreFlightConflictRequest& question, bool awaitingUser)
    {
        PreFlightConflictResponse answer;
        answer.requestID = question.requestID;
        answer.accounts = destination->userMapper().accountsToTell(false);
        answer.awaitingUser = awaitingUser;
        return answerAsDestination(answer);
    }

    // The source's clock passes one second at a time, as the source's own would.
    void letTimePass(std::chrono::seconds duration)
    {
        for (auto passed = 0s; passed < duration; passed += 1s) {
            sourceClock.advance(1s);
            test::spinFor(2ms);
        }
    }

    quint16 sourcePort() const { return network->services().value(0).port; }

    // Pairs with a destination whose side the test speaks for; it tells its accounts once, its
    // user not having confirmed, then says nothing for more than three questions' time.
    void silenceAfterOneAnswer()
    {
        pairWithSilentDestination();
        ASSERT_TRUE(test::run(destination->accounts().listAccounts()));
        QCoro::Task<bool> listing = source->accounts().listAccounts();
        const auto first = nextQuestion();
        ASSERT_TRUE(first && first->accounts);
        ASSERT_TRUE(answerWithAccounts(*first, true));
        ASSERT_TRUE(test::run(std::move(listing)));
        ASSERT_TRUE(test::waitUntil([&] { return source->userMapper().peerAccounts().has_value(); }));

        // The next question is read and left unanswered.
        ASSERT_TRUE(test::waitUntil([&] {
            if (source->connectionManager().isAskingPeer())
                return true;
            sourceClock.advance(100ms);
            return false;
        }));
        unanswered = nextQuestion();
        ASSERT_TRUE(unanswered);
        EXPECT_FALSE(source->peerAnswerOverdue());
        letTimePass(AccountsController::kPeerAccountsTimeout * 3 + 4s);
        EXPECT_TRUE(source->peerAnswerOverdue()) << "the source says the other computer does not answer";
        EXPECT_TRUE(source->connectionManager().isAskingPeer()) << "its answer is still awaited";
        EXPECT_FALSE(source->peerDeparture());
        EXPECT_EQ(source->currentStep(), MigrationStep::userMapping);
    }

    test::FakeAccounts oldComputer;
    test::FakeAccounts newComputer;
    std::optional<PreFlightConflictRequest> unanswered;
};

TEST_F(SilentPeerTest, ACutAfterTheSilenceIsHeardAsALostConnection)
{
    silenceAfterOneAnswer();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(cutConnectionTo(sourcePort()));
    // The source waits for its destination again at once, saying that the connection was lost.
    ASSERT_TRUE(test::waitUntil([&] { return source->currentStep() == MigrationStep::discovery; }));
    EXPECT_EQ(source->pairing().destinationLeft(), ConnectionError::peerLost());
    EXPECT_FALSE(source->peerAnswerOverdue()) << "no answer is awaited any more";
    EXPECT_FALSE(source->connectionManager().isAskingPeer());
    // The questions that waited meanwhile end with the connection; time goes on and nothing more
    // comes of them.
    letTimePass(AccountsController::kPeerAccountsTimeout * 2);
    EXPECT_EQ(source->currentStep(), MigrationStep::discovery);
    EXPECT_FALSE(source->peerDeparture());
    EXPECT_EQ(source->pairing().destinationLeft(), ConnectionError::peerLost());
}

TEST_F(SilentPeerTest, ADestinationThatAnswersAgainIsHeardAgain)
{
    silenceAfterOneAnswer();
    ASSERT_FALSE(HasFailure());
    // Its user chose carol meanwhile; the late answer still says bob, and ended with its question.
    const UserAccount carol = destination->accounts().destinationAccounts().at(1);
    ASSERT_TRUE(destination->accounts().chooseDestinationAccount(carol));
    ASSERT_TRUE(answerWithAccounts(*unanswered, true));
    // The source's next question goes once that answer is in; it is answered at once.
    const auto next = nextQuestion();
    ASSERT_TRUE(next);
    EXPECT_NE(next->requestID, unanswered->requestID);
    ASSERT_TRUE(answerWithAccounts(*next, false));
    ASSERT_TRUE(test::waitUntil([&] {
        return source->userMapper().mapping() && source->userMapper().mapping()->destinationUsername == "carol";
    }));
    EXPECT_FALSE(source->peerAnswerOverdue()) << "the other computer answers again";
    EXPECT_FALSE(source->peerDeparture());
    // Its user confirmed: nothing more is asked.
    letTimePass(AccountsController::kPeerAccountsTimeout);
    EXPECT_FALSE(source->connectionManager().isAskingPeer());
}

// Waiting on after the source said the other computer does not answer gives it another while;
// going back to the welcome screen ends the migration and the wait.
TEST_F(SilentPeerTest, TheSourceWaitsOnOrGoesBackAsItsUserChooses)
{
    silenceAfterOneAnswer();
    ASSERT_FALSE(HasFailure());
    source->accounts().keepWaitingForPeer();
    EXPECT_FALSE(source->peerAnswerOverdue());
    letTimePass(AccountsController::kPeerAccountsTimeout + 1s);
    EXPECT_TRUE(source->peerAnswerOverdue()) << "still no answer after another while";

    source->accounts().startNewMigration();
    EXPECT_EQ(source->currentStep(), MigrationStep::welcome);
    EXPECT_FALSE(source->peerAnswerOverdue());
    EXPECT_FALSE(source->connectionManager().isAskingPeer());
    letTimePass(AccountsController::kPeerAccountsTimeout * 2);
    EXPECT_FALSE(source->peerDeparture());
}

} // namespace
} // namespace zuvo
