// A transfer started while the destination has not answered the conflict question yet: both
// use the one connection, so the transfer waits for that answer instead of taking it for its own.
#include "PairedMachines.h"

#include "App/SelectionController.h"
#include "Transfer/Wire/PreFlightConflictRequest.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"
#include "Transfer/Wire/WireFormat.h"
#include "support/ScopedEnv.h"

#include <QDir>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using Step = MigrationStep;
using Check = ReviewController::DestinationConflictCheck;

QCoro::Task<> mergeAndMark(AppState& state, bool& done)
{
    co_await state.review().mergeDestinationConflictsIntoReport();
    done = true;
}

class TransferAfterConflictCheckTest : public ::testing::Test, protected test::PairedMachines {
protected:
    test::ScopedEnv sourceHome{"HOME", QFile::encodeName(homeOf(QStringLiteral("source")))};

    // What the destination reads next on the session.
    std::optional<ReceivedMessage> nextMessage()
    {
        return test::run(destination->connectionManager().transferSession()->receiveMessage());
    }

    void answer(const PreFlightConflictRequest& request)
    {
        PreFlightConflictResponse response;
        response.requestID = request.requestID;
        const QByteArray payload = json::encode(response, json::Format::Compact);
        MessageHeader header;
        header.type = MessageType::preFlightConflictResponse;
        header.payloadSize = std::uint32_t(payload.size());
        ASSERT_TRUE(test::run(destination->connectionManager().transferSession()->send(header, payload)));
    }
};

TEST_F(TransferAfterConflictCheckTest, AStartAfterTheCheckTimedOutWaitsForTheLateAnswer)
{
    // The test answers for the destination, which reads nothing on its own.
    pairWithSilentDestination();
    dir.write(QStringLiteral("source/home/Documents/report.txt"), "numbers\n");
    selectOnlyUserFiles(*source);
    ASSERT_TRUE(test::run(source->review().runPreFlightScan()));

    bool merged = false;
    mergeAndMark(*source, merged);
    const std::optional<ReceivedMessage> asked = nextMessage();
    ASSERT_TRUE(asked && asked->header.type == MessageType::preFlightConflictRequest && asked->payload);
    const auto request = json::decode<PreFlightConflictRequest>(*asked->payload);
    sourceClock.advance(ReviewController::kConflictCheckTimeout);
    ASSERT_TRUE(test::waitUntil([&] { return merged; }));
    ASSERT_EQ(source->review().destinationConflictCheck(), Check::failed);
    ASSERT_TRUE(source->review().isDestinationQuestionOpen());

    // The transfer starts while the question is still open: nothing is sent before its answer,
    // and the answer goes to the question, not to the transfer.
    while (source->currentStep() != Step::progress)
        source->goToNext();
    source->transfer().startTransfer();
    test::spinFor(50ms);
    EXPECT_TRUE(source->review().isDestinationQuestionOpen());
    answer(request);
    ASSERT_TRUE(test::waitUntil([&] { return source->review().destinationConflictCheck() == Check::done; }))
        << "the late answer still counts";

    const std::optional<ReceivedMessage> next = nextMessage();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->header.type, MessageType::manifest);
    EXPECT_FALSE(source->transfer().transferProgress().error())
        << source->transfer().transferProgress().error().value_or("").toStdString();
}

// The destination's user cancels its wait for the transfer while a question of the source is on
// the connection: the one about its accounts, once paired; the one about its files, on the
// review or once the source's transfer waits for its answer; or the one whether its user has
// started, which a transfer that waits for that user asks again and again. The cancel comes where
// the answer would have, and the connection closes after it. The source hears that the other
// computer ended the session and waits for a destination again, saying so; no check failed, nor
// did a transfer run.
TEST_F(TransferAfterConflictCheckTest, TheDestinationsCancelInPlaceOfTheAnswerIsItsDeparture)
{
    enum class Asked { accounts, files, filesWhileTheTransferWaits, whetherItsUserStarted };
    const struct {
        const char* name;
        Asked asked;
    } cases[] = {
        {"the accounts, once paired", Asked::accounts},
        {"the files, on the review", Asked::files},
        {"the files, while the transfer waits for the answer", Asked::filesWhileTheTransferWaits},
        {"whether its user started, while the transfer waits for them", Asked::whetherItsUserStarted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        source = machine("source", sourceClock);
        destination = machine("destination", destinationClock);
        followIncomingPeer();
        pairWithSilentDestination();
        std::vector<Check> checks;
        const QObject listening;
        QObject::connect(&source->review(), &ReviewController::destinationConflictCheckChanged, &listening,
                         [&] { checks.push_back(source->review().destinationConflictCheck()); });
        bool merged = false;
        if (c.asked == Asked::accounts) {
            // The source's user reaches the accounts: the source tells its own and asks for those there.
            ASSERT_TRUE(test::run(source->accounts().listAccounts()));
        } else {
            dir.write(QStringLiteral("source/home/Documents/report.txt"), "numbers\n");
            selectOnlyUserFiles(*source);
            ASSERT_TRUE(test::run(source->review().runPreFlightScan()));
            mergeAndMark(*source, merged);
        }
        if (c.asked == Asked::whetherItsUserStarted) {
            // Every answer says the user there has not started yet.
            PreFlightConflictResponse notYet;
            notYet.awaitingUser = true;
            for (bool filesAnswered = false; !filesAnswered;) {
                const std::optional<ReceivedMessage> question = nextMessage();
                ASSERT_TRUE(question && question->header.type == MessageType::preFlightConflictRequest
                            && question->payload);
                const auto request = json::decode<PreFlightConflictRequest>(*question->payload);
                filesAnswered = !request.pathsToCheck.isEmpty();
                notYet.requestID = request.requestID;
                ASSERT_TRUE(answerAsDestination(notYet));
            }
            ASSERT_TRUE(test::waitUntil([&] { return merged && source->review().destinationAwaitsUser(); }));
        }
        if (c.asked == Asked::filesWhileTheTransferWaits || c.asked == Asked::whetherItsUserStarted) {
            while (source->currentStep() != Step::progress)
                source->goToNext();
            source->transfer().startTransfer();
            test::spinFor(20ms);
        }
        if (c.asked == Asked::whetherItsUserStarted)
            sourceClock.advance(ReviewController::kDestinationUserPoll);
        const std::optional<ReceivedMessage> asked = nextMessage();
        ASSERT_TRUE(asked && asked->header.type == MessageType::preFlightConflictRequest);
        // As the destination's Cancel of its wait does.
        TransferSession& there = *destination->connectionManager().transferSession();
        MessageHeader cancel;
        cancel.type = MessageType::error;
        cancel.errorCode = QStringLiteral("cancelled");
        cancel.errorMessage = QStringLiteral("The transfer was cancelled on the other computer");
        ASSERT_TRUE(test::run(there.send(cancel)));
        // The cancel says it all: the end of the connection, which follows, need not be waited for.
        ASSERT_TRUE(test::waitUntil([&] { return source->currentStep() == Step::discovery; }));
        there.disconnect();
        EXPECT_EQ(source->pairing().destinationLeft(), ConnectionError::peerEndedSession());
        EXPECT_EQ(source->deviceRole(), DeviceRole::source);
        // The wait for the files' answer ends too, maybe a turn after the departure is shown.
        if (c.asked == Asked::accounts)
            EXPECT_FALSE(merged);
        else
            EXPECT_TRUE(test::waitUntil([&] { return merged; }));
        EXPECT_TRUE(std::find(checks.begin(), checks.end(), Check::failed) == checks.end())
            << "the check did not fail: the other computer left";
        EXPECT_FALSE(source->transfer().transferProgress().error())
            << source->transfer().transferProgress().error().value_or("").toStdString();
        test::spinFor(50ms);
        EXPECT_EQ(source->currentStep(), Step::discovery);
        // Nothing was sent: no log, also once the program ends.
        ASSERT_TRUE(test::run(source->transfer().endWithProgram()));
        EXPECT_TRUE(source->migrationLogger().allLogs().isEmpty());
        EXPECT_TRUE(QDir(source->migrationLogger().logsDirectory()).entryList(QDir::Files).isEmpty());
    }
}

} // namespace
} // namespace zuvo
