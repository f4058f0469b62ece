/*
 * Checks onThreadPool, which is awaited inside a coroutine run to completion by test::run. It runs
 * the callable on another thread, then resumes the coroutine on the awaiting thread with the
 * result, or rethrows the callable's exception there.
 */
#include "Platform/Outcome.h"

#include "support/RunTask.h"

#include <QThread>

#include <gtest/gtest.h>

#include <stdexcept>

namespace zuvo {
namespace {

TEST(Outcome, WorkOnThePoolGivesItsValueOrItsExceptionBackOnTheAwaitingThread)
{
    QThread* const main = QThread::currentThread();
    // worker is captured by reference and set from the pool thread. The coroutine returns true
    // only if the value arrived, the work ran off the main thread, and the coroutine resumed on
    // it.
    const auto value = test::run([main]() -> QCoro::Task<bool> {
        QThread* worker = nullptr;
        auto work = [&worker] {
            worker = QThread::currentThread();
            return 42;
        };
        const int answer = co_await onThreadPool(std::move(work));
        co_return answer == 42 && worker != main && QThread::currentThread() == main;
    }());
    ASSERT_TRUE(value);
    EXPECT_TRUE(*value);

    auto failing = [] {
        throw std::range_error("out of range");
        // The unreachable return gives the lambda an int return type, so onThreadPool yields an
        // int task.
        return 0;
    };
    EXPECT_THROW(test::run(onThreadPool(std::move(failing))), std::range_error);
}

} // namespace
} // namespace zuvo
