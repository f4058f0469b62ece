/*
 * Checks the source side's decisions in SourcePlan. Each decision is a function of its inputs
 * alone, so it is tested with table-driven cases and no connection. The tables cover sending or
 * skipping files, classifying destination answers and failures, choosing where a file resumes,
 * bounding the verification wait, and judging the destination name a peer reports for a file. Each
 * row runs in a loop that streams the row's name or index into the failure message, so a failing
 * case can be found. itemAt supplies the file items, with paths set so that one name matches maps
 * keyed by either relative or absolute path.
 */
#include "Transfer/Source/SourcePlan.h"

#include "Transfer/Wire/TransferError.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zuvo {
namespace {

using FileStep = SourcePlan::FileStep;
using ChunkAnswer = SourcePlan::ChunkAnswer;
using AfterFailure = SourcePlan::AfterFailure;

// The relative path is "~/" plus the name, and the absolute path is the same name under a fixed
// home folder. Size defaults to 10 bytes.
TransferManifest::FileItem itemAt(const QString& name, quint64 size = 10)
{
    TransferManifest::FileItem item;
    item.relativePath = QStringLiteral("~/") + name;
    item.absolutePath = QStringLiteral("/home/ann/") + name;
    item.size = size;
    return item;
}

TEST(SourcePlan, TheCheckpointDecidesFirstThenTheAccessCheck)
{
    // The done set is keyed by relative path, while the unreadable map is keyed by absolute path.
    const QSet<QString> done{QStringLiteral("~/done.icloud"), QStringLiteral("~/done.txt")};
    const QString reason = QStringLiteral("Permission denied");
    const QHash<QString, QString> unreadable{{QStringLiteral("/home/ann/done.txt"), reason},
                                             {QStringLiteral("/home/ann/locked.icloud"), reason},
                                             {QStringLiteral("/home/ann/locked.txt"), reason}};
    // "done.txt" is both done and unreadable yet expects passOver, which pins the checkpoint as
    // the first check.
    const struct {
        const char* name;
        FileStep step;
    } cases[] = {
        {"done.txt", FileStep::passOver},         {"done.icloud", FileStep::passOver},
        {"locked.icloud", FileStep::leaveOut},    {"locked.txt", FileStep::leaveOut},
        // A name like another platform's cloud placeholder is a file like any other here.
        {".Report.pdf.icloud", FileStep::send},   {"Cloud/x.icloud", FileStep::send},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SourcePlan::forFile(itemAt(QString::fromLatin1(c.name)), done, unreadable), c.step) << c.name;
}

TEST(SourcePlan, OnlyAFullDiskTellsAnErrorFrameFromARefusal)
{
    // Sets only the type and the optional error code, the two fields these rows vary.
    const auto answer = [](MessageType type, std::optional<QString> code = std::nullopt) {
        MessageHeader header;
        header.type = type;
        header.errorCode = std::move(code);
        return header;
    };
    const QString diskFull = QStringLiteral("disk_full");
    // The code matters only as disk_full, or as file_refused on an error frame. file_refused on a
    // chunkNack is still a plain refusal, and any type other than ack, nack or error is unexpected
    // even with disk_full.
    const struct {
        MessageHeader header;
        ChunkAnswer expected;
    } cases[] = {
        {answer(MessageType::chunkAck), ChunkAnswer::accepted},
        {answer(MessageType::chunkNack), ChunkAnswer::refused},
        {answer(MessageType::chunkNack, diskFull), ChunkAnswer::diskFull},
        {answer(MessageType::error, diskFull), ChunkAnswer::diskFull},
        {answer(MessageType::error, QStringLiteral("other")), ChunkAnswer::peerError},
        {answer(MessageType::error), ChunkAnswer::peerError},
        {answer(MessageType::error, QStringLiteral("file_refused")), ChunkAnswer::fileRefused},
        {answer(MessageType::chunkNack, QStringLiteral("file_refused")), ChunkAnswer::refused},
        {answer(MessageType::fileAck), ChunkAnswer::unexpected},
        {answer(MessageType::resume, diskFull), ChunkAnswer::unexpected},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SourcePlan::forAnswer(c.header), c.expected) << enumToString(c.header.type).toStdString();
}

TEST(SourcePlan, AFullDiskARefusalOrAGoneConnectionEndsTheRunAndOtherFailuresOnlyTheFile)
{
    // Disk space and destination refusals end the run whatever the connection state. Connection
    // errors, and any error once disconnected, end it resumably. While connected, a permission
    // denial skips the file, notMoved stays notMoved, and exhausted retries or other errors fail
    // only the file.
    const struct {
        std::exception_ptr error;
        bool connected;
        AfterFailure expected;
    } cases[] = {
        {std::make_exception_ptr(TransferError::insufficientDiskSpace(5, 1)), false, AfterFailure::endForDiskSpace},
        {std::make_exception_ptr(TransferError::transferRefused("not carol's home")), true,
         AfterFailure::endForDestination},
        {std::make_exception_ptr(TransferError::recordTooLarge(57'000'000)), false, AfterFailure::endForDestination},
        {std::make_exception_ptr(TransferError::connectionLost()), true, AfterFailure::endResumable},
        {std::make_exception_ptr(TransferError::peerEnded()), true, AfterFailure::endResumable},
        {std::make_exception_ptr(TransferError::connectionCancelled()), true, AfterFailure::endResumable},
        {std::make_exception_ptr(std::runtime_error("TLS record failed")), false, AfterFailure::endResumable},
        {std::make_exception_ptr(TransferError::permissionDenied("/x")), false, AfterFailure::endResumable},
        {std::make_exception_ptr(TransferError::permissionDenied("/x")), true, AfterFailure::skipFile},
        {std::make_exception_ptr(TransferError::maxRetriesExceeded("~/x", 2)), true, AfterFailure::failFile},
        {std::make_exception_ptr(std::runtime_error("read failed")), true, AfterFailure::failFile},
        {std::make_exception_ptr(TransferError::notMoved("~/x", "No longer on the source")), true,
         AfterFailure::notMoved},
        {std::make_exception_ptr(TransferError::notMoved("~/x", "No longer on the source")), false,
         AfterFailure::endResumable},
    };
    // Rethrown and caught as std::exception, so afterFailure must classify the error through a
    // base-class reference.
    for (size_t i = 0; i < std::size(cases); ++i) {
        try {
            std::rethrow_exception(cases[i].error);
        } catch (const std::exception& error) {
            EXPECT_EQ(SourcePlan::afterFailure(error, cases[i].connected), cases[i].expected) << i;
        }
    }
}

// Every file that does not arrive is named on both sides: the destination hears of the ones it
// neither refused itself nor was told of with "fileSkip".
TEST(SourcePlan, TheDestinationHearsOfEveryFailedFileItDidNotDecideOrHearOfAlready)
{
    // fileSkipped and notMoved rows expect no telling. Exhausted retries, read errors and invalid
    // messages are all told.
    const struct {
        std::exception_ptr error;
        bool tells;
    } cases[] = {
        {std::make_exception_ptr(TransferError::maxRetriesExceeded("~/x", 2)), true},
        {std::make_exception_ptr(std::runtime_error("read failed")), true},
        {std::make_exception_ptr(TransferError::invalidMessage("Unexpected error during chunk transfer")), true},
        {std::make_exception_ptr(TransferError::fileSkipped("~/x", "Protected path")), false},
        {std::make_exception_ptr(TransferError::notMoved("~/x", "Permission denied")), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        try {
            std::rethrow_exception(cases[i].error);
        } catch (const std::exception& error) {
            EXPECT_EQ(SourcePlan::tellsDestination(error), cases[i].tells) << i;
        }
    }
}

TEST(SourcePlan, AFileResumesAfterTheCheckpointsLastChunkUnlessThatLiesPastItsEndOrTheFileChanged)
{
    const quint64 MiB = 1'048'576;
    ResumeState checkpoint;
    // Overwrites the shared checkpoint's in-progress file with this name and last completed chunk,
    // then returns a copy. The lambda captures by reference, so recorded() builds on the same
    // state.
    const auto inProgress = [&checkpoint](const char* name, quint32 last) {
        checkpoint.inProgressFile = ResumeState::InProgressFile{QStringLiteral("~/") + name, {}, last, 0};
        return std::optional<ResumeState>(checkpoint);
    };
    // Marks "big" with last chunk 1, plus the size and modification time recorded for it.
    const auto recorded = [&inProgress](std::optional<quint64> size, std::optional<QDateTime> modified) {
        std::optional<ResumeState> state = inProgress("big", 1);
        state->inProgressFile->size = size;
        state->inProgressFile->sourceModified = modified;
        return state;
    };
    // A 3 MiB file has chunks 0 to 2. Last chunk 1 resumes at 2, and last chunk 2 at 3, which
    // equals the chunk count, so only the completion remains. Last chunk 3 would resume past the
    // end, so it restarts at 0. No checkpoint, another name or an empty file also start at 0.
    const struct {
        std::optional<ResumeState> checkpoint;
        quint64 size;
        quint32 start;
    } cases[] = {
        {std::nullopt, 3 * MiB, 0},
        {ResumeState{}, 3 * MiB, 0},
        {inProgress("other", 1), 3 * MiB, 0},
        {inProgress("big", 1), 3 * MiB, 2},
        {inProgress("big", 2), 3 * MiB, 3},
        {inProgress("big", 3), 3 * MiB, 0},
        {inProgress("big", 0), 0, 0},
        // The file as the checkpoint recorded it: the same one, then another size.
        {recorded(3 * MiB, std::nullopt), 3 * MiB, 2},
        {recorded(4 * MiB, std::nullopt), 3 * MiB, 0},
        // Another time: the item below has none.
        {recorded(3 * MiB, QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC)), 3 * MiB, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(SourcePlan::startChunk(cases[i].checkpoint, itemAt(QStringLiteral("big"), cases[i].size)),
                  cases[i].start)
            << i;
    // chunkCount is a ceiling division by one MiB: zero bytes need no chunks, and one byte past a
    // MiB needs a second chunk.
    EXPECT_EQ(SourcePlan::chunkCount(0), 0u);
    EXPECT_EQ(SourcePlan::chunkCount(MiB), 1u);
    EXPECT_EQ(SourcePlan::chunkCount(MiB + 1), 2u);
}

// The wait for the verification has an end, which grows with what the destination reads.
TEST(SourcePlan, TheVerificationMayTakeAsLongAsASlowDiskReadsWhatItChecks)
{
    using std::chrono::milliseconds;
    constexpr quint64 mebibyte = 1'048'576;
    const milliseconds reply(120'000);
    // With no bytes and no files, the limit is just the reply limit.
    EXPECT_EQ(SourcePlan::verificationLimit(reply, 0, 0), reply);
    // The byte term alone is 512000 MiB / 8 MiB/s = 64000 s, about 17.8 hours, before any per-file
    // seek time.
    const milliseconds home = SourcePlan::verificationLimit(reply, 500ull * 1024 * mebibyte, 400'000);
    EXPECT_GT(home, std::chrono::hours(17)) << "half a terabyte at 8 MiB/s, and a seek for every file";
    // These two comparisons show the limit grows with the byte count and with the file count
    // separately.
    EXPECT_LT(SourcePlan::verificationLimit(reply, mebibyte, 1), SourcePlan::verificationLimit(reply, 2 * mebibyte, 1));
    EXPECT_LT(SourcePlan::verificationLimit(reply, mebibyte, 1), SourcePlan::verificationLimit(reply, mebibyte, 2));
}

// Where the destination says a file landed beside another is recorded only when it is a name the
// file could take there: its own place, or one of its names beside another in the plan both sides
// make, which passes over the names other files claim; recorded plain and cut, like any peer's
// words.
TEST(SourcePlan, APlaceBesideAnotherIsRecordedOnlyWhenTheFileCouldHaveTakenIt)
{
    // Maps the documents folder between two localized names, so files from both folders compete
    // for the same destination names.
    const UserFolderMove germanToEnglish({{"documents", "~/Dokumente"}}, {{"documents", "~/Documents"}});
    // Fifty files of the manifest hold numbered names beside the documents' own already.
    QList<SharedPlaces::File> files{{"~/Dokumente/x.txt", "userFiles"}, {"~/Documents/x.txt", "userFiles"}};
    // With numbers 2 to 51 already taken, 52 is the first free numbered name.
    for (int n = 2; n <= 51; ++n)
        files.append({QStringLiteral("~/Documents/x (from Documents, %1).txt").arg(n), QStringLiteral("userFiles")});
    const SharedPlaces shared = SharedPlaces::find(files, {}, germanToEnglish);
    TransferManifest::FileItem item = itemAt(QStringLiteral("Documents/x.txt"));
    // The planned destination is the unnumbered name beside the other file.
    item.destinationPath = QStringLiteral("~/Documents/x (from Documents).txt");
    SharedPlaces::Earlier placedFifth;
    placedFifth.placed = {item.relativePath};
    placedFifth.beside = {{item.relativePath, QStringLiteral("~/Documents/x (from Documents, 5).txt")}};
    // Built from the two colliding files only, so no file claims a number here. This makes number
    // 5 acceptable only through the earlier run's record.
    const SharedPlaces earlier = SharedPlaces::find(files.mid(0, 2), {}, germanToEnglish, placedFifth);
    // An oversized report, which must be refused rather than recorded.
    const QString longName = QStringLiteral("~/Documents/") + QString(900'000, QLatin1Char('x'));
    const auto numbered = [](int n) { return QStringLiteral("~/Documents/x (from Documents, %1).txt").arg(n); };

    // shared is held by reference, so each row points at one of the three SharedPlaces values
    // without copying it.
    struct Case {
        const char* what;
        QString told;
        const SharedPlaces& shared;
        std::optional<QString> recorded;
    };
    const SharedPlaces none;
    // With 2 to 51 claimed, numbers 52 through 150 are accepted and 151 is not. Any change of
    // folder, base name, extension, digit form or characters rejects the name.
    const Case cases[] = {
        {"the planned name", *item.destinationPath, shared, *item.destinationPath},
        {"its own path", item.relativePath, none, item.relativePath},
        {"the first number no other file claims", numbered(52), shared, numbered(52)},
        {"the last name tried, past the numbers others claim", numbered(150), shared, numbered(150)},
        {"beyond the names tried", numbered(151), shared, std::nullopt},
        {"a number another file claims", numbered(2), shared, std::nullopt},
        {"where an earlier run placed it", numbered(5), earlier, numbered(5)},
        {"another number than an earlier run placed it at", numbered(7), earlier, std::nullopt},
        {"a leading zero", QStringLiteral("~/Documents/x (from Documents, 052).txt"), shared, std::nullopt},
        {"another folder", QStringLiteral("~/Music/x (from Documents, 52).txt"), shared, std::nullopt},
        {"a folder below", QStringLiteral("~/Documents/a/x (from Documents, 52).txt"), shared, std::nullopt},
        {"another name", QStringLiteral("~/Documents/y (from Documents, 52).txt"), shared, std::nullopt},
        {"another extension", QStringLiteral("~/Documents/x (from Documents, 52).sh"), shared, std::nullopt},
        {"outside the home", QStringLiteral("/etc/x (from Documents, 52).txt"), shared, std::nullopt},
        {"no name was planned", numbered(52), none, std::nullopt},
        {"control and direction characters", QStringLiteral("~/Documents/x\n\u202E (from Documents, 52).txt"), shared,
         std::nullopt},
        {"nine hundred thousand characters", longName, shared, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SourcePlan::landedAs(c.told, item, c.shared), c.recorded) << c.what;

    // A name the file could take that holds what a screen must not pass on is shown plain.
    TransferManifest::FileItem odd = itemAt(QStringLiteral("Documents/a\u202Eb.txt"));
    // The path itself is accepted even with no plan; only the U+202E character is rewritten as
    // text.
    EXPECT_EQ(SourcePlan::landedAs(odd.relativePath, odd, none), QStringLiteral("~/Documents/a<U+202E>b.txt"));
}

} // namespace
} // namespace zuvo
