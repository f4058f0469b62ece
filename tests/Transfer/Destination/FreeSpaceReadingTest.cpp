/*
 * Checks that a free-space reading keeps the volume's last figure, less the bytes noted as written
 * since, and asks the volume again only when that estimate nears the margin, once the reading
 * reaches its maximum age, after a failed read, or through readNow. A counting lambda stands in
 * for the volume and a fake clock sets the age.
 */
#include "Transfer/Destination/FreeSpaceReading.h"

#include "support/FakeClock.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

constexpr quint64 kGiB = 1024ull * 1024 * 1024;

TEST(FreeSpaceReading, TheVolumeIsReadAgainOnlyNearTheMarginAfterASecondOrAfterAFailure)
{
    test::FakeClock clock;
    quint64 free = 2 * kGiB;
    int reads = 0;
    bool failing = false;
    FreeSpaceReading reading(clock, [&] {
        ++reads;
        if (failing)
            throw std::runtime_error("no figure");
        return free;
    });
    const LifetimeGuard alive;
    const auto available = [&] { return test::run(reading.read(alive.token())).value_or(0); };

    EXPECT_EQ(available(), 2 * kGiB);
    reading.noteWritten(kGiB);
    free = 5 * kGiB;
    EXPECT_EQ(available(), kGiB) << "what was written since is taken off the last reading";
    EXPECT_EQ(reads, 1);

    // The estimate falls from 1 GiB to kMargin - 1, just inside the margin, so the volume is
    // asked.
    reading.noteWritten(kGiB - FreeSpaceReading::kMargin + 1);
    EXPECT_EQ(available(), 5 * kGiB) << "within the margin of a full volume the volume is asked";
    EXPECT_EQ(reads, 2);

    clock.advance(FreeSpaceReading::kMaxAge);
    free = 3 * kGiB;
    EXPECT_EQ(available(), 3 * kGiB) << "a reading lasts a second";
    EXPECT_EQ(reads, 3);

    free = 100;
    clock.advance(FreeSpaceReading::kMaxAge);
    EXPECT_EQ(available(), 100u);
    // 100 bytes is within the margin, so each call asks the volume: reads goes from 3 to 5.
    EXPECT_EQ(available(), 100u) << "a small figure is read every time";
    EXPECT_EQ(reads, 5);

    failing = true;
    EXPECT_THROW(available(), std::runtime_error);
    failing = false;
    free = kGiB;
    EXPECT_EQ(available(), kGiB) << "a failed reading is not kept";

    // Another program fills the volume within the second a reading lasts: a write refused
    // asks the volume, not the reading.
    free = 0;
    // Under a second old and above the margin, the cached figure still stands.
    EXPECT_EQ(available(), kGiB);
    EXPECT_EQ(test::run(reading.readNow(alive.token())), quint64(0));
    EXPECT_EQ(available(), 0u);
}

} // namespace
} // namespace zuvo
