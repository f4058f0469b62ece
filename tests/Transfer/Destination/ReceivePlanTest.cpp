/*
 * Checks ReceivePlan's two decision functions, forChunk and forCompletion, against tables of
 * cases. Each case starts from a baseline facts struct, changes a few fields through `with`, and
 * is compared field by field with the decision expected. The chunk table is ordered by precedence:
 * a frame that cannot be taken, then what the file cannot hold, then what cannot be known or
 * placed, then the conflict policy, then ordinary writes. The completion table covers placing, the
 * skipped and empty-file paths, and each refusal with its exact reason text.
 */
#include "Transfer/Destination/ReceivePlan.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using ChunkStep = ReceivePlan::ChunkStep;
using CompletionStep = ReceivePlan::CompletionStep;

// The chunk size the expected reasons imply: with a 3 MiB + 5 byte file, chunk 3 of length 5 is
// the last one and chunk 4 lies outside.
constexpr quint64 kMiB = 1'048'576;

// The facts with a change.
template<typename Facts, typename Change>
Facts with(Facts facts, Change change)
{
    // The facts arrive by value, so each case changes its own copy and the baseline from chunk()
    // stays as it was.
    change(facts);
    return facts;
}

// A chunk of a listed 3 MiB + 5 file, nothing against it, with room for it.
ReceivePlan::ChunkFacts chunk(quint32 index, quint64 length)
{
    // Fields not set here keep ChunkFacts' defaults, which must let a frame through: cases only
    // ever set complete or hashMatches to false to make it fail.
    ReceivePlan::ChunkFacts facts;
    facts.index = index;
    facts.length = length;
    // 3 MiB + 5 = 3145733, the byte count quoted in the out-of-range reasons; chunks 0 to 2 are
    // full and chunk 3 holds the last 5 bytes.
    facts.fileSize = 3 * kMiB + 5;
    // Room for any chunk here, so only the disk-full case, which sets it one byte short of the
    // chunk, runs out.
    facts.freeSpace = 100 * kMiB;
    return facts;
}

// Every field of a chunk's decision, for each case: which step, why a file is refused, whether
// the chunk is answered before it is written, completes its file, and tells the source that the
// file is kept (with the files to come when the policy first keeps it).
TEST(ReceivePlan, AChunkIsWrittenOnlyWhenSpacePathAndPolicyAllowIt)
{
    using Decision = ReceivePlan::ChunkDecision;
    // The skip's own reason is not carried into a chunk decision: the skip cases expect the
    // default, empty reason.
    const ConflictDecision skip = ConflictDecision::skip(QStringLiteral("exists"));
    // A refusal sets only step and reason, so the flags keep their defaults: a refused chunk is
    // never answered first, never completes its file and never tells the source it is kept.
    const auto refusal = [](QString reason) { return Decision{.step = ChunkStep::refuseFile, .reason = reason}; };
    // The expected decision is a whole struct so that fields a case leaves unset are checked at
    // their defaults too.
    const struct {
        const char* name;
        ReceivePlan::ChunkFacts facts;
        Decision decision;
    } cases[] = {
        // A frame that cannot be taken is refused before anything else is looked at.
        {"incomplete", with(chunk(0, kMiB), [](auto& f) { f.complete = false, f.failedBehind = "gone"; }),
         {.step = ChunkStep::refuseIncomplete}},
        {"failed behind", with(chunk(2, kMiB), [](auto& f) { f.failedBehind = "gone", f.hashMatches = false; }),
         refusal("gone")},
        {"damaged", with(chunk(0, kMiB), [](auto& f) { f.hashMatches = false, f.freeSpace.reset(); }),
         {.step = ChunkStep::refuseDamaged}},
        {"damaged, of a file the policy keeps", with(chunk(0, kMiB), [&](auto& f) { f.conflict = skip, f.hashMatches = false; }),
         {.step = ChunkStep::refuseDamaged}},

        // What the file cannot hold is refused with the reason.
        {"a path the manifest does not list", with(chunk(0, 5), [](auto& f) { f.fileSize.reset(); }),
         refusal("Not in the list of files of this transfer")},
        {"a file refused before", with(chunk(1, kMiB), [](auto& f) { f.refusedBefore = "Cannot write"; }),
         refusal("Cannot write")},
        {"past the end", chunk(4, 5), refusal("Chunk 4 lies outside the file's 3145733 bytes")},
        {"the last index there is", chunk(0xFFFFFFFF, 1),
         refusal("Chunk 4294967295 lies outside the file's 3145733 bytes")},
        {"longer than the file's end", chunk(3, 6), refusal("Chunk 3 lies outside the file's 3145733 bytes")},
        {"longer than a chunk", with(chunk(0, kMiB + 1), [](auto& f) { f.fileSize = 10 * kMiB; }),
         refusal("Chunk 0 lies outside the file's 10485760 bytes")},
        {"bytes for an empty file", with(chunk(0, 1), [](auto& f) { f.fileSize = 0; }),
         refusal("Chunk 0 lies outside the file's 0 bytes")},
        {"a gap", with(chunk(2, kMiB), [](auto& f) { f.nextOffset = kMiB; }), refusal("Chunk 2 came out of order")},
        {"not begun", chunk(1, kMiB), refusal("Chunk 1 came out of order")},
        {"not where the earlier run stopped", with(chunk(1, kMiB), [](auto& f) { f.earlierOffset = 2 * kMiB; }),
         refusal("Chunk 1 came out of order")},

        // What cannot be known or placed wins over the policy.
        {"free space unknown", with(chunk(0, kMiB), [&](auto& f) { f.freeSpace.reset(), f.refused = true, f.conflict = skip; }),
         {.step = ChunkStep::failOnFreeSpace}},
        {"disk full", with(chunk(0, kMiB), [&](auto& f) { f.freeSpace = kMiB - 1, f.refused = true; }),
         {.step = ChunkStep::reportDiskFull}},
        {"protected", with(chunk(0, kMiB), [&](auto& f) { f.refused = true, f.skippedBefore = true; }),
         {.step = ChunkStep::refuseProtectedPath}},
        {"protected, of a file the policy keeps", with(chunk(0, kMiB), [&](auto& f) { f.conflict = skip, f.refused = true; }),
         {.step = ChunkStep::refuseProtectedPath}},
        {"protected, small", with(chunk(0, 5), [](auto& f) { f.small = true, f.fileSize = 5, f.refused = true; }),
         {.step = ChunkStep::refuseProtectedPath}},

        // The source hears that a file is kept whichever of its chunks it sent.
        {"skipped before", with(chunk(1, kMiB), [](auto& f) { f.skippedBefore = true; }),
         {.step = ChunkStep::acknowledge, .tellsKept = true}},
        {"skipped now", with(chunk(0, kMiB), [&](auto& f) { f.conflict = skip; }),
         {.step = ChunkStep::skipFile, .tellsKept = true, .looksAhead = true}},

        // Only a small first chunk written behind is answered first; the last chunk completes
        // its file.
        {"first", with(chunk(0, kMiB), [](auto& f) { f.conflict = ConflictDecision::proceed(); }),
         {.step = ChunkStep::start}},
        {"first again restarts", with(chunk(0, kMiB), [](auto& f) { f.nextOffset = 2 * kMiB; }),
         {.step = ChunkStep::start}},
        {"small first", with(chunk(0, 5), [](auto& f) { f.small = true, f.fileSize = 5; }),
         {.step = ChunkStep::start, .answerFirst = true, .completesFile = true}},
        {"small first through the helper",
         with(chunk(0, 5), [](auto& f) { f.small = true, f.fileSize = 5, f.throughHelper = true; }),
         {.step = ChunkStep::start, .completesFile = true}},
        {"an empty file's empty chunk", with(chunk(0, 0), [](auto& f) { f.fileSize = 0; }),
         {.step = ChunkStep::start, .completesFile = true}},
        {"next", with(chunk(1, kMiB), [](auto& f) { f.nextOffset = kMiB; }), {.step = ChunkStep::write}},
        {"last", with(chunk(3, 5), [](auto& f) { f.small = true, f.nextOffset = 3 * kMiB; }),
         {.step = ChunkStep::write, .completesFile = true}},
        {"after an earlier run", with(chunk(2, kMiB), [](auto& f) { f.earlierOffset = 2 * kMiB; }),
         {.step = ChunkStep::continueEarlier}},
        {"last after an earlier run", with(chunk(3, 5), [](auto& f) { f.earlierOffset = 3 * kMiB; }),
         {.step = ChunkStep::continueEarlier, .completesFile = true}},
    };
    // Each case is a separate call of a static function on its own facts, so no case depends on
    // another or on their order.
    for (const auto& c : cases) {
        const Decision decision = ReceivePlan::forChunk(c.facts);
        // Each field is compared separately, with the case's name streamed in, so a failure names
        // both the case and the field.
        EXPECT_EQ(decision.step, c.decision.step) << c.name;
        EXPECT_EQ(decision.reason, c.decision.reason) << c.name;
        EXPECT_EQ(decision.answerFirst, c.decision.answerFirst) << c.name;
        EXPECT_EQ(decision.completesFile, c.decision.completesFile) << c.name;
        EXPECT_EQ(decision.tellsKept, c.decision.tellsKept) << c.name;
        EXPECT_EQ(decision.looksAhead, c.decision.looksAhead) << c.name;
    }
}

// Shows the order the completion checks keep: a failure behind an answer refuses even a whole,
// equal file; an unlisted path, an earlier skip or refusal, and a protected path come before
// length; length comes before the hash.
TEST(ReceivePlan, AFileIsPutInPlaceOnlyWhenWholeAndEqualToTheSourcesFile)
{
    // Used only by the empty-file case the policy skips, which expects skipFile instead of
    // createAndPlace.
    const ConflictDecision skip = ConflictDecision::skip(QStringLiteral("exists"));
    // hasContent follows from length, so for example facts(0, 0, "e", "e") has no content, while
    // facts(10, 10, "h", "h") has 10 bytes whose hash equals the source's.
    const auto facts = [](quint64 size, quint64 length, std::optional<QString> sourceHash, QString receivedHash) {
        ReceivePlan::CompletionFacts f;
        f.fileSize = size;
        f.hasContent = length > 0;
        f.length = length;
        f.sourceHash = std::move(sourceHash);
        f.receivedHash = std::move(receivedHash);
        return f;
    };
    // The step and reason are all that a completion decision is checked for here.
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
    // forCompletion, like forChunk, is given only the facts, so each case stands alone.
    for (const auto& c : cases) {
        const ReceivePlan::CompletionDecision decision = ReceivePlan::forCompletion(c.facts);
        EXPECT_EQ(decision.step, c.step) << c.name;
        // The reason is compared as text, so the wording of each refusal, with its counts, is part
        // of what the test holds fixed.
        EXPECT_EQ(decision.reason, c.reason) << c.name;
    }
}

} // namespace
} // namespace zuvo
