#include "Transfer/Destination/ReceivePlan.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using ChunkStep = ReceivePlan::ChunkStep;
using CompletionStep = ReceivePlan::CompletionStep;

TEST(ReceivePlan, AChunkIsWrittenOnlyWhenSpacePathAndPolicyAllowIt)
{
    const auto facts = [](std::optional<quint64> free, bool refused, bool skippedBefore,
                          std::optional<ConflictDecision> conflict) {
        return ReceivePlan::ChunkFacts{100, free, refused, skippedBefore, std::move(conflict)};
    };
    const ConflictDecision skip = ConflictDecision::skip(QStringLiteral("exists"));
    const struct {
        ReceivePlan::ChunkFacts facts;
        ChunkStep step;
    } cases[] = {
        // What cannot be known or placed wins over the policy.
        {facts(std::nullopt, true, true, skip), ChunkStep::failOnFreeSpace},
        {facts(99, true, false, skip), ChunkStep::reportDiskFull},
        {facts(100, true, true, skip), ChunkStep::refuseProtectedPath},
        {facts(100, false, true, std::nullopt), ChunkStep::acknowledge},
        {facts(100, false, false, skip), ChunkStep::skipFile},
        {facts(100, false, false, ConflictDecision::proceed()), ChunkStep::write},
        {facts(100, false, false, std::nullopt), ChunkStep::write},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ReceivePlan::forChunk(cases[i].facts), cases[i].step) << i;
}

TEST(ReceivePlan, AFileWithoutChunksMeetsThePolicyWhenItIsCompleted)
{
    const ConflictDecision skip = ConflictDecision::skip(QStringLiteral("exists"));
    const struct {
        ReceivePlan::CompletionFacts facts;
        CompletionStep step;
    } cases[] = {
        {{true, true, true, skip}, CompletionStep::acknowledgeSkipped},
        {{false, true, true, std::nullopt}, CompletionStep::refuseProtectedPath},
        {{false, false, true, skip}, CompletionStep::place},
        {{false, false, false, skip}, CompletionStep::skipFile},
        {{false, false, false, ConflictDecision::proceed()}, CompletionStep::createAndPlace},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ReceivePlan::forCompletion(cases[i].facts), cases[i].step) << i;
}

} // namespace
} // namespace zuvo
