#include "Transfer/Destination/ReceivePlan.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using ChunkStep = ReceivePlan::ChunkStep;
using CompletionStep = ReceivePlan::CompletionStep;

constexpr quint64 kMiB = 1'048'576;

// The facts with a change.
template<typename Facts, typename Change>
Facts with(Facts facts, Change change)
{
    change(facts);
    return facts;
}

// A chunk of a listed 3 MiB + 5 file, nothing against it, with room for it.
ReceivePlan::ChunkFacts chunk(quint32 index, quint64 length)
{
    ReceivePlan::ChunkFacts facts;
    facts.index = index;
    facts.length = length;
    facts.fileSize = 3 * kMiB + 5;
    facts.freeSpace = 100 * kMiB;
    return facts;
}

TEST(ReceivePlan, AChunkIsWrittenOnlyWhenSpacePathAndPolicyAllowIt)
{
    const ConflictDecision skip = ConflictDecision::skip(QStringLiteral("exists"));
    const struct {
        const char* name;
        ReceivePlan::ChunkFacts facts;
        ChunkStep step;
    } cases[] = {
        // A frame that cannot be taken is refused before anything else is looked at.
        {"incomplete", with(chunk(0, kMiB), [](auto& f) { f.complete = false, f.failedBehind = "gone"; }),
         ChunkStep::refuseIncomplete},
        {"failed behind", with(chunk(2, kMiB), [](auto& f) { f.failedBehind = "gone", f.hashMatches = false; }),
         ChunkStep::refuseFile},
        {"damaged", with(chunk(0, kMiB), [](auto& f) { f.hashMatches = false, f.freeSpace.reset(); }),
         ChunkStep::refuseDamaged},
        // What cannot be known or placed wins over the policy.
        {"free space unknown", with(chunk(0, kMiB), [&](auto& f) { f.freeSpace.reset(), f.refused = true, f.conflict = skip; }),
         ChunkStep::failOnFreeSpace},
        {"disk full", with(chunk(0, kMiB), [&](auto& f) { f.freeSpace = kMiB - 1, f.refused = true; }),
         ChunkStep::reportDiskFull},
        {"protected", with(chunk(0, kMiB), [&](auto& f) { f.refused = true, f.skippedBefore = true; }),
         ChunkStep::refuseProtectedPath},
        {"skipped before", with(chunk(1, kMiB), [](auto& f) { f.skippedBefore = true; }), ChunkStep::acknowledge},
        {"skipped now", with(chunk(0, kMiB), [&](auto& f) { f.conflict = skip; }), ChunkStep::skipFile},
        {"first", with(chunk(0, kMiB), [](auto& f) { f.conflict = ConflictDecision::proceed(); }), ChunkStep::start},
        {"first again restarts", with(chunk(0, kMiB), [](auto& f) { f.nextOffset = 2 * kMiB; }), ChunkStep::start},
        {"next", with(chunk(2, kMiB), [](auto& f) { f.nextOffset = 2 * kMiB; }), ChunkStep::write},
        {"last, short", with(chunk(3, 5), [](auto& f) { f.nextOffset = 3 * kMiB; }), ChunkStep::write},
        {"after an earlier run", with(chunk(2, kMiB), [](auto& f) { f.earlierOffset = 2 * kMiB; }),
         ChunkStep::continueEarlier},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReceivePlan::forChunk(c.facts).step, c.step) << c.name;
}

TEST(ReceivePlan, AChunkTheFileCannotHoldIsRefusedWithItsReason)
{
    const struct {
        const char* name;
        ReceivePlan::ChunkFacts facts;
        QString reason;
    } cases[] = {
        {"a path the manifest does not list", with(chunk(0, 5), [](auto& f) { f.fileSize.reset(); }),
         "Not in the list of files of this transfer"},
        {"a file refused before", with(chunk(1, kMiB), [](auto& f) { f.refusedBefore = "Cannot write"; }),
         "Cannot write"},
        {"past the end", chunk(4, 5), "Chunk 4 lies outside the file's 3145733 bytes"},
        {"the last index there is", chunk(0xFFFFFFFF, 1), "Chunk 4294967295 lies outside the file's 3145733 bytes"},
        {"longer than the file's end", chunk(3, 6), "Chunk 3 lies outside the file's 3145733 bytes"},
        {"longer than a chunk", with(chunk(0, kMiB + 1), [](auto& f) { f.fileSize = 10 * kMiB; }),
         "Chunk 0 lies outside the file's 10485760 bytes"},
        {"bytes for an empty file", with(chunk(0, 1), [](auto& f) { f.fileSize = 0; }),
         "Chunk 0 lies outside the file's 0 bytes"},
        {"a gap", with(chunk(2, kMiB), [](auto& f) { f.nextOffset = kMiB; }), "Chunk 2 came out of order"},
        {"not begun", chunk(1, kMiB), "Chunk 1 came out of order"},
        {"not where the earlier run stopped", with(chunk(1, kMiB), [](auto& f) { f.earlierOffset = 2 * kMiB; }),
         "Chunk 1 came out of order"},
    };
    for (const auto& c : cases) {
        const ReceivePlan::ChunkDecision decision = ReceivePlan::forChunk(c.facts);
        EXPECT_EQ(decision.step, ChunkStep::refuseFile) << c.name;
        EXPECT_EQ(decision.reason, c.reason) << c.name;
    }
    ReceivePlan::ChunkFacts empty = chunk(0, 0);
    empty.fileSize = 0;
    EXPECT_EQ(ReceivePlan::forChunk(empty).step, ChunkStep::start) << "an empty file's empty chunk";
}

TEST(ReceivePlan, OnlyASmallFirstChunkWrittenBehindIsAnsweredFirstAndTheLastChunkCompletesItsFile)
{
    const struct {
        const char* name;
        ReceivePlan::ChunkFacts facts;
        bool answerFirst;
        bool completesFile;
    } cases[] = {
        {"small first", with(chunk(0, 5), [](auto& f) { f.small = true, f.fileSize = 5; }), true, true},
        {"small first through the helper",
         with(chunk(0, 5), [](auto& f) { f.small = true, f.fileSize = 5, f.throughHelper = true; }), false, true},
        {"large first", chunk(0, kMiB), false, false},
        {"next", with(chunk(1, kMiB), [](auto& f) { f.nextOffset = kMiB; }), false, false},
        {"last", with(chunk(3, 5), [](auto& f) { f.small = true, f.nextOffset = 3 * kMiB; }), false, true},
        {"last after an earlier run", with(chunk(3, 5), [](auto& f) { f.earlierOffset = 3 * kMiB; }), false, true},
        {"refused", with(chunk(0, 5), [](auto& f) { f.small = true, f.fileSize = 5, f.refused = true; }), false,
         false},
    };
    for (const auto& c : cases) {
        const ReceivePlan::ChunkDecision decision = ReceivePlan::forChunk(c.facts);
        EXPECT_EQ(decision.answerFirst, c.answerFirst) << c.name;
        EXPECT_EQ(decision.completesFile, c.completesFile) << c.name;
    }
}

// The source hears that a file is kept here whichever of its chunks it sent, and of no other;
// when the policy first keeps one, also which of the files to come are kept.
TEST(ReceivePlan, OnlyTheAnswersToAKeptFilesChunksSayItIsKept)
{
    const ConflictDecision skip = ConflictDecision::skip(QStringLiteral("exists"));
    const struct {
        const char* name;
        ReceivePlan::ChunkFacts facts;
        bool kept;
        bool looksAhead;
    } cases[] = {
        {"skipped now", with(chunk(0, kMiB), [&](auto& f) { f.conflict = skip; }), true, true},
        {"skipped before", with(chunk(1, kMiB), [](auto& f) { f.skippedBefore = true; }), true, false},
        {"written", with(chunk(0, kMiB), [](auto& f) { f.conflict = ConflictDecision::proceed(); }), false, false},
        {"damaged", with(chunk(0, kMiB), [&](auto& f) { f.conflict = skip, f.hashMatches = false; }), false, false},
        {"protected", with(chunk(0, kMiB), [&](auto& f) { f.conflict = skip, f.refused = true; }), false, false},
    };
    for (const auto& c : cases) {
        const ReceivePlan::ChunkDecision decision = ReceivePlan::forChunk(c.facts);
        EXPECT_EQ(decision.tellsKept, c.kept) << c.name;
        EXPECT_EQ(decision.looksAhead, c.looksAhead) << c.name;
    }
}

TEST(ReceivePlan, AFileIsPutInPlaceOnlyWhenWholeAndEqualToTheSourcesFile)
{
    const ConflictDecision skip = ConflictDecision::skip(QStringLiteral("exists"));
    const auto facts = [](quint64 size, quint64 length, std::optional<QString> sourceHash, QString receivedHash) {
        ReceivePlan::CompletionFacts f;
        f.fileSize = size;
        f.hasContent = length > 0;
        f.length = length;
        f.sourceHash = std::move(sourceHash);
        f.receivedHash = std::move(receivedHash);
        return f;
    };
    const struct {
        const char* name;
        ReceivePlan::CompletionFacts facts;
        CompletionStep step;
        QString reason;
    } cases[] = {
        {"whole and equal", facts(10, 10, "h", "h"), CompletionStep::place, {}},
        {"a write failed behind its answer",
         with(facts(10, 10, "h", "h"), [](auto& f) { f.failedBehind = "No space left on device"; }),
         CompletionStep::refuse, "No space left on device"},
        {"empty and equal", facts(0, 0, "e", "e"), CompletionStep::createAndPlace, {}},
        {"not listed", with(facts(10, 10, "h", "h"), [](auto& f) { f.fileSize.reset(); }), CompletionStep::refuse,
         "Not in the list of files of this transfer"},
        {"skipped by the policy before", with(facts(10, 0, "h", "e"), [](auto& f) { f.skippedBefore = true; }),
         CompletionStep::acknowledgeSkipped, {}},
        {"an empty file the policy skips", with(facts(0, 0, "e", "e"), [&](auto& f) { f.conflict = skip; }),
         CompletionStep::skipFile, {}},
        {"refused before", with(facts(10, 0, "h", "e"), [](auto& f) { f.refusedBefore = "Chunk 9 came out of order"; }),
         CompletionStep::refuse, "Chunk 9 came out of order"},
        {"a protected path", with(facts(0, 0, "e", "e"), [](auto& f) { f.refused = true; }), CompletionStep::refuse,
         "Protected path"},
        {"nothing arrived", facts(5, 0, "h", "e"), CompletionStep::refuse, "Incomplete: 0 of 5 bytes arrived"},
        {"part arrived", facts(3 * kMiB, kMiB, "h", "x"), CompletionStep::refuse,
         "Incomplete: 1048576 of 3145728 bytes arrived"},
        {"no hash", facts(10, 10, std::nullopt, "h"), CompletionStep::refuse,
         "The source sent no hash of the whole file"},
        {"another hash", facts(10, 10, "h", "x"), CompletionStep::refuse,
         "The received file differs from the source's file"},
        {"an empty file with another hash", facts(0, 0, "h", "e"), CompletionStep::refuse,
         "The received file differs from the source's file"},
    };
    for (const auto& c : cases) {
        const ReceivePlan::CompletionDecision decision = ReceivePlan::forCompletion(c.facts);
        EXPECT_EQ(decision.step, c.step) << c.name;
        EXPECT_EQ(decision.reason, c.reason) << c.name;
    }
}

} // namespace
} // namespace zuvo
