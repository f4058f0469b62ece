/*
 * Checks that a checkpoint save falls due once a second passes or kBytes are written since the
 * last save, and that markSaved restarts both counts.
 */
#include "Transfer/Destination/CheckpointSaveSchedule.h"

#include "support/FakeClock.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

TEST(CheckpointSaveSchedule, ASaveIsDueAfterASecondOr16MiBAtStake)
{
    test::FakeClock clock;
    CheckpointSaveSchedule schedule(clock);
    EXPECT_FALSE(schedule.isSaveDue());

    // Each limit one short: 999 ms and kBytes - 1.
    clock.advance(999ms);
    schedule.recordWritten(CheckpointSaveSchedule::kBytes - 1);
    EXPECT_FALSE(schedule.isSaveDue());
    clock.advance(1ms);
    EXPECT_TRUE(schedule.isSaveDue()) << "a second passed";

    schedule.markSaved();
    EXPECT_FALSE(schedule.isSaveDue()) << "saving resets both the time and the bytes";
    // No time passes here, so only the bytes make it due.
    schedule.recordWritten(CheckpointSaveSchedule::kBytes - 1);
    EXPECT_FALSE(schedule.isSaveDue());
    schedule.recordWritten(1);
    EXPECT_TRUE(schedule.isSaveDue()) << "16 MiB at stake";
    schedule.markSaved();
    EXPECT_FALSE(schedule.isSaveDue());
}

} // namespace
} // namespace zuvo
