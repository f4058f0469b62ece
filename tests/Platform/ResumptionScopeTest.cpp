#include "Platform/Completion.h"
#include "Platform/ResumptionScope.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>

#include <vector>

namespace zuvo {
namespace {

QCoro::Task<> waitFor(Completion<int> completion, std::vector<int>& seen)
{
    seen.push_back(co_await completion);
}

TEST(ResumptionScope, WaitersResumeWhenTheOutermostScopeEndsAndFromTheEventLoopOtherwise)
{
    std::vector<int> seen;
    const Completion<int> first;
    const Completion<int> second;
    const Completion<int> outside;
    auto a = waitFor(first, seen);
    auto b = waitFor(second, seen);
    auto c = waitFor(outside, seen);
    {
        const ResumptionScope handler;
        second.succeed(2);
        {
            const ResumptionScope nested;
            first.succeed(1);
        }
        // Nothing runs while the handler that completed them is still at work.
        EXPECT_TRUE(seen.empty());
    }
    // In the order they were completed, and without a pass of the event loop.
    EXPECT_EQ(seen, (std::vector<int>{2, 1}));

    outside.succeed(3);
    EXPECT_EQ(seen.size(), 2u);
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<int>{2, 1, 3}));
}

} // namespace
} // namespace zuvo
