// A transfer started while the destination has not answered the conflict question yet: both
// use the one connection, so the transfer waits for that answer instead of taking it for its own.
#include "PairedMachines.h"

#include "Platform/HostIdentity.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using Step = MigrationStep;

QCoro::Task<> mergeAndMark(AppState& state, bool& done)
{
    co_await state.mergeDestinationConflictsIntoReport();
    done = true;
}

class TransferAfterConflictCheckTest : public ::testing::Test, protected test::PairedMachines {
protected:
    // The source reads the running user's home; the destination receives into a home of its
    // own, as the account mapping says.
    QString sourceHome = dir.mkdir(QStringLiteral("source/home"));
    QString destinationHome = dir.mkdir(QStringLiteral("destination/home"));
    test::ScopedEnv homeVariable{"HOME", sourceHome.toLocal8Bit()};

    void mapOntoDestinationHome()
    {
        const UserAccount from{QStringLiteral("ann"), QStringLiteral("Ann"), sourceHome, false, false, false};
        const UserAccount to{HostIdentity::loginName(), QStringLiteral("Ann"), destinationHome, false, false, true};
        destination->userMapper().createMapping(from, to);
    }

    static void toTransferStep(AppState& state)
    {
        while (state.currentStep() != Step::progress)
            state.goToNext();
    }
};

TEST_F(TransferAfterConflictCheckTest, AStartAfterTheCheckTimedOutWaitsForTheLateAnswer)
{
    dir.write(QStringLiteral("source/home/Documents/report.txt"), "numbers\n");
    pair();
    mapOntoDestinationHome();
    selectOnlyUserFiles(*source);
    ASSERT_TRUE(test::run(source->runPreFlightScan()));

    // The destination does not read the question in time.
    bool merged = false;
    mergeAndMark(*source, merged);
    sourceClock.advance(AppState::kConflictCheckTimeout);
    ASSERT_TRUE(test::waitUntil([&] { return merged; }));
    EXPECT_EQ(source->destinationConflictCheck(), AppState::DestinationConflictCheck::failed);

    // Both start: the destination answers the question first, then the transfer runs.
    toTransferStep(*source);
    toTransferStep(*destination);
    source->startTransfer();
    destination->startTransfer();
    ASSERT_TRUE(test::waitUntil([&] {
        return source->currentStep() == Step::complete && destination->currentStep() == Step::complete;
    }, 20s));
    EXPECT_TRUE(source->migrationOutcome().wasSuccessful) << source->transferProgress().error().value_or("").toStdString();
    EXPECT_TRUE(destination->migrationOutcome().wasSuccessful)
        << destination->transferProgress().error().value_or("").toStdString();
    EXPECT_EQ(dir.read(QStringLiteral("destination/home/Documents/report.txt")), "numbers\n");
    EXPECT_EQ(source->destinationConflictCheck(), AppState::DestinationConflictCheck::done)
        << "the late answer still counts";
}

} // namespace
} // namespace zuvo
