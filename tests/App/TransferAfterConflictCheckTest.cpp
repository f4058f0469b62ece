// A transfer started while the destination has not answered the conflict question yet: both
// use the one connection, so the transfer waits for that answer instead of taking it for its own.
#include "PairedMachines.h"

#include "App/SelectionController.h"
#include "Transfer/Wire/PreFlightConflictRequest.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"
#include "Transfer/Wire/WireFormat.h"
#include "support/ScopedEnv.h"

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

} // namespace
} // namespace zuvo
