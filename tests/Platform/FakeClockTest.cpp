/*
 * Checks the fake clock that tests run coroutines against. A sleep resumes only when the test
 * advances time, or at once under auto-advance, and sleepers wake in deadline order. It also
 * checks that the runner for tasks passes on what a task throws.
 */
#include "support/FakeClock.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

// Pushes id after the first sleep and id * 10 after the second, so order shows which sleeper woke
// at each deadline.
QCoro::Task<int> sleepTwice(Clock& clock, std::vector<int>& order, int id)
{
    co_await clock.sleep(100ms);
    order.push_back(id);
    co_await clock.sleep(100ms);
    order.push_back(id * 10);
    co_return id;
}

TEST(FakeClock, SleepersResumeInDeadlineOrderWhenTimeAdvances)
{
    test::FakeClock clock;
    std::vector<int> order;
    auto a = sleepTwice(clock, order, 1);
    clock.advance(50ms);
    auto b = sleepTwice(clock, order, 2);
    EXPECT_TRUE(order.empty());
    // The first sleeper's deadline is 100ms and the second's is 150ms; advancing to 110ms wakes
    // only the first, which sleeps again until 210ms.
    clock.advance(60ms);
    EXPECT_EQ(order, (std::vector<int>{1}));
    // Advancing to 1110ms wakes them at 150ms (2), 210ms (10) and 250ms (20), in that order.
    clock.advance(1s);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 10, 20}));
    EXPECT_EQ(clock.pendingSleepers(), 0u);
    EXPECT_EQ(clock.monotonic(), 1110ms);
}

TEST(FakeClock, AutoAdvanceRunsPacedLoopsAtFullSpeed)
{
    test::FakeClock clock;
    clock.setAutoAdvance(true);
    const QDateTime start = clock.now();
    std::vector<int> order;
    // Each of the two 100ms sleeps moves both the monotonic time and now() forward, so the task
    // ends at 200ms.
    EXPECT_EQ(test::run(sleepTwice(clock, order, 3), 1s), 3);
    EXPECT_EQ(clock.monotonic(), 200ms);
    EXPECT_EQ(start.msecsTo(clock.now()), 200);
    EXPECT_EQ(clock.sleeps().size(), 2u);
}

TEST(RunTask, RethrowsWhatTheTaskThrows)
{
    // The unreached co_return makes the lambda a coroutine, so the throw happens inside the task.
    auto failing = []() -> QCoro::Task<int> {
        throw std::runtime_error("boom");
        co_return 1;
    };
    EXPECT_THROW(test::run(failing()), std::runtime_error);
}

} // namespace
} // namespace zuvo
