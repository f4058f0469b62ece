/*
 * Runs the destination's sinks against a real temporary home: DirectFileSink writes from this
 * process, HelperFileSink sends each step to a fake helper that performs it on disk, and both
 * share the fixture's ReceivedFiles and TemporaryJournal. A file's sink is used in order open,
 * append, and then place or discard, with whole, settle and digest between where a test needs
 * them. The tests check that the temporary file lies beside its target, is recorded in the journal
 * before it exists, and is gone, with the journal empty, once the file is placed or dropped.
 * Further tests cover what is found at the target, writes that fail after being answered, helper
 * refusals, resuming an earlier run's file, the cancel's removal of placed files and folders, and
 * making and restoring folders.
 */
#include "Transfer/Destination/DirectFileSink.h"
#include "Transfer/Destination/DirectFolderSink.h"
#include "Transfer/Destination/FilesInProgress.h"
#include "Transfer/Destination/HelperFileSink.h"
#include "Transfer/Destination/HelperFolderSink.h"
#include "Transfer/Destination/ReceivedFiles.h"

#include "Helpers/HelperInstaller.h"
#include "Transfer/Files/TemporaryJournal.h"
#include "Transfer/Model/ConflictOutcome.h"
#include "Transfer/Wire/Sha256.h"

#include "Transfer/FileSizeLimit.h"

#include "support/FakeHelper.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {
namespace {

constexpr qsizetype kMiB = 1'048'576;
// The same account name ReceivedFiles is configured with below, so helper requests carry it as
// their username.
constexpr const char* kOwner = "someone-else";

// Bytes repeat with a period of 23, which does not divide 1 MiB, so a chunk written at the wrong
// offset or dropped changes the content and its digest.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 23);
    return bytes;
}

// The problem a step of a sink reports; one that does not finish fails the test.
std::optional<QString> problemOf(QCoro::Task<std::optional<QString>> step)
{
    // test::run gives nullopt when the task did not finish; the outer optional is whether it
    // finished and the inner one is the problem.
    std::optional<std::optional<QString>> outcome = test::run(std::move(step));
    EXPECT_TRUE(outcome) << "the step finished";
    // An unfinished step is turned into the problem "unfinished", so the caller's own check that
    // there is no problem fails as well.
    return outcome ? *outcome : std::optional<QString>(QStringLiteral("unfinished"));
}

// What placing a file came to; a placing that does not finish fails the test.
ReceivedFileSink::Placing placingOf(QCoro::Task<ReceivedFileSink::Placing> step)
{
    std::optional<ReceivedFileSink::Placing> outcome = test::run(std::move(step));
    EXPECT_TRUE(outcome) << "the placing finished";
    // A Placing made from a problem text stands for a placing that did not finish.
    return outcome.value_or(ReceivedFileSink::Placing{QStringLiteral("unfinished")});
}

// The problem of placing a file where nothing is in the way.
std::optional<QString> placeProblem(QCoro::Task<ReceivedFileSink::Placing> step)
{
    const ReceivedFileSink::Placing placing = placingOf(std::move(step));
    // Placing into an empty target must find nothing there; the helper then reduces the result to
    // its problem alone.
    EXPECT_FALSE(placing.found);
    return placing.problem;
}

unsigned modeOf(const QString& path)
{
    struct stat info {};
    // Only the permission bits are kept; a path that cannot be stat'ed gives 0, a mode no test
    // expects.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
}

std::optional<DiskState> stateOf(const QString& path)
{
    struct stat info {};
    // lstat reads a link itself instead of what it points at; nothing at the path gives nullopt,
    // which is how a test tells a removed file.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return DiskState::of(info);
}

// The received files of a transfer into a home of the test's own, with no transfer around them:
// written by this process, or through a helper that does as the real one would for the other
// account unless a test makes it refuse.
class ReceivedFileSinkTest : public ::testing::Test {
protected:
    // The fake helper is set up to act on disk the way the real one would, and tests replace its
    // hooks where they need it to refuse.
    ReceivedFileSinkTest()
    {
        // Gives ReceivedFiles the journal, so every sink it makes records its temporary file
        // there.
        files.configure(journal);
        // Operations not handled below, such as makeFolder and setModificationTime, are answered
        // as done without touching the disk.
        connector->helper->answer = [](const test::FakeHelper::Request& request) -> std::optional<HelperReply> {
            const QByteArray path = QFile::encodeName(request.path);
            if (request.operation == "writeFileData" || request.operation == "writeFileDataAtOffset") {
                QDir().mkpath(QFileInfo(request.path).path());
                QFile file(request.path);
                // writeFileData opens write-only, which truncates, while writeFileDataAtOffset
                // opens read-write so earlier chunks stay and the seek can land past them.
                const auto mode = request.operation == "writeFileData" ? QIODevice::WriteOnly : QIODevice::ReadWrite;
                // Any failure to open, seek or write comes back as a refusal, the way a helper
                // reports a write it could not do.
                if (!file.open(mode) || !file.seek(qint64(request.offset)) || file.write(request.data) < 0)
                    return HelperReply{false, QStringLiteral("cannot write")};
            } else if (request.operation == "setFileMode") {
                ::chmod(path.constData(), request.mode);
            } else if (request.operation == "renameFile"
                       || (request.operation == "placeFile" && !QFileInfo::exists(request.toPath))) {
                ::rename(path.constData(), QFile::encodeName(request.toPath).constData());
            } else if (request.operation == "removeFile") {
                ::unlink(path.constData());
            } else if (request.operation == "createFolder") {
                // Makes the parents as well, like mkdir -p.
                QDir().mkpath(request.path);
            }
            // Reaching here means the operation was done, or is one this fake ignores.
            return HelperReply{true, std::nullopt};
        };
        // What is there stays, and so does the file: the helper tells what it found.
        connector->helper->placed = [](const test::FakeHelper::Request& request) {
            // Called after placeFile: since placeFile above renames only when nothing is at the
            // target, a file found there means the placing found something and left it, and its
            // UTC modification time is reported.
            const QFileInfo there(request.toPath);
            if (!there.exists())
                return HelperFileStatus{};
            return HelperFileStatus{true, there.lastModified().toUTC()};
        };
        // Whether the file holds exactly the received bytes: the size must match before the
        // SHA-256 of the content is compared, so same-sized but different bytes count as
        // different.
        connector->helper->holds = [](const QString& path, quint64 size, const QString& sha256) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly) || quint64(file.size()) != size)
                return false;
            return Sha256::hex(file.readAll()) == sha256;
        };
        // Built from lstat like stateOf, so the helper path reports the same DiskState a direct
        // sink would.
        connector->helper->statuses = [](const QString& path) {
            const std::optional<DiskState> state = stateOf(path);
            if (!state)
                return HelperFileStatus{false};
            return HelperFileStatus{true, QFileInfo(path).lastModified().toUTC(), quint64(state->size), state};
        };
    }

    // A new file in the home, written directly or through the helper.
    std::unique_ptr<ReceivedFileSink> newFile(const QString& relative, bool throughHelper = false)
    {
        // Writes into the home; relative is resolved by home.file.
        return sinkFor(home.file(relative), throughHelper);
    }

    std::unique_ptr<ReceivedFileSink> sinkFor(const QString& target, bool throughHelper)
    {
        // Both kinds share the same ReceivedFiles and journal, so a test can run the same steps
        // against either.
        if (throughHelper)
            return std::make_unique<HelperFileSink>(files, target);
        return std::make_unique<DirectFileSink>(files, target);
    }

    // Nothing of the transfer's temporary files is left to remove.
    bool journalIsSettled() { return journal->outstanding().isEmpty(); }

    // The journal lives in a second folder, so its files never appear among the home's entries
    // that a test lists.
    test::TempDir home;
    test::TempDir state;
    LifetimeGuard alive;
    // Shared because the installer holds the connector while tests still reach its fake helper to
    // set hooks and read requests.
    std::shared_ptr<test::FakeHelperConnector> connector = std::make_shared<test::FakeHelperConnector>();
    HelperInstaller helper{connector};
    // Members are built in declaration order, so the journal must come after state and files after
    // helper and alive, whose values it takes.
    std::shared_ptr<TemporaryJournal> journal =
        std::make_shared<TemporaryJournal>(state.path(), QStringLiteral("0C5E2A51-9B7D-4F0A-8E11-5D2C7A3B9F60"));
    ReceivedFiles files{{FilePlacement{ReceivedPathRule(home.path())}, false, QStringLiteral("someone-else")}, helper,
                        alive.token()};
};

TEST_F(ReceivedFileSinkTest, EitherKindBuildsTheFileBesideItsPlaceAndPutsItThereWhole)
{
    // 2 MiB + 5 bytes gives three appends: two full chunks and a 5-byte tail, which through the
    // helper become one writeFileData followed by two writeFileDataAtOffset.
    const QByteArray content = pattern(2 * kMiB + 5);
    const QDateTime modified(QDate(2021, 6, 7), QTime(8, 9, 10), Qt::UTC);
    for (const bool throughHelper : {false, true}) {
        SCOPED_TRACE(throughHelper ? "through the helper" : "written directly");
        // Each kind writes into its own folder, so the second pass does not find the first pass's
        // placed file at its target.
        const QString target = home.file(throughHelper ? "b/report.pdf" : "a/report.pdf");
        const std::unique_ptr<ReceivedFileSink> sink = sinkFor(target, throughHelper);
        ASSERT_EQ(problemOf(sink->open()), std::nullopt);
        // The temporary file is hidden and in the target's own folder, so putting it in place is a
        // rename within that folder.
        EXPECT_TRUE(sink->temporary().startsWith(QFileInfo(target).path() + "/.report.pdf.zuvo-"));
        EXPECT_EQ(journal->outstanding(), QStringList({sink->temporary()})) << "written down before it is made";
        for (qsizetype offset = 0; offset < content.size(); offset += kMiB)
            ASSERT_EQ(problemOf(sink->append(content.mid(offset, kMiB))), std::nullopt);
        EXPECT_EQ(sink->length(), quint64(content.size()));
        // whole passes the final mode and time before settle; settle returns an optional failure,
        // and an empty one means no write that was answered early went on to fail.
        sink->whole(0640, modified);
        const auto settled = test::run(sink->settle(true));
        ASSERT_TRUE(settled);
        EXPECT_FALSE(*settled) << "every write landed";
        // The digest is taken after settle, when every write has landed.
        EXPECT_EQ(test::run(sink->digest()), Sha256::hex(content));
        EXPECT_FALSE(QFile::exists(target)) << "nothing is in place before it is placed";

        // Arguments: mode, modification time, whether to replace what is there, and an expected
        // hash, here none.
        const ReceivedFileSink::Placing placing = placingOf(sink->place(0640, modified, false, std::nullopt));
        EXPECT_EQ(placing.problem, std::nullopt);
        QFile placed(target);
        ASSERT_TRUE(placed.open(QIODevice::ReadOnly));
        EXPECT_EQ(placed.readAll(), content);
        EXPECT_EQ(modeOf(target), 0640u);
        EXPECT_FALSE(QFile::exists(sink->temporary()));
        EXPECT_TRUE(journalIsSettled());
        // The state recorded on landing is what the cancel later compares with the disk to decide
        // whether the file is still as placed.
        EXPECT_EQ(placing.state, stateOf(target)) << "what landed, for a cancel to know it unchanged";
    }
    // Only the helper pass adds requests, in this order: the folder first, the three writes, then
    // mode, time, placing, and a status read for the landed state.
    EXPECT_EQ(connector->helper->operations(),
              QStringList({"makeFolder", "writeFileData", "writeFileDataAtOffset", "writeFileDataAtOffset",
                           "setFileMode", "setModificationTime", "placeFile", "statusOfFiles"}));
    EXPECT_EQ(connector->helper->requests.front().path, home.file("b")) << "the folder it lands in, made first";
    for (const test::FakeHelper::Request& request : connector->helper->requests)
        EXPECT_EQ(request.username, request.operation == "setFileMode" ? QString() : kOwner);
}

// A file is put in place only where nothing is, unless it is to replace what is there: what is
// found is told with its time, and whether it holds the very bytes received, and the file waits
// whole to replace it or to be dropped.
TEST_F(ReceivedFileSinkTest, WhatIsAtTheTargetStaysUnlessPlacingIsToReplaceIt)
{
    const QDateTime theirs(QDate(2024, 2, 3), QTime(4, 5, 6), Qt::UTC);
    const QString received = Sha256::hex("received");
    for (const bool throughHelper : {false, true}) {
        for (const bool replace : {false, true}) {
            // "received" matches the bytes sent, "RECEIVED" has the same size but other bytes, and
            // "mine" differs in both, so only the first counts as the same file.
            for (const QByteArray& there : {QByteArray("mine"), QByteArray("received"), QByteArray("RECEIVED")}) {
                SCOPED_TRACE(std::string(throughHelper ? "through the helper" : "written directly")
                             + (replace ? ", then replacing " : ", then dropped ") + there.toStdString());
                // The target is written again on each pass, so earlier passes' results do not
                // carry over.
                const QString target = home.write("doc.txt", there);
                QFile existing(target);
                ASSERT_TRUE(existing.open(QIODevice::ReadWrite));
                // A known modification time, so foundModified can be checked against it.
                ASSERT_TRUE(existing.setFileTime(theirs, QFileDevice::FileModificationTime));
                existing.close();
                const std::unique_ptr<ReceivedFileSink> sink = sinkFor(target, throughHelper);
                ASSERT_EQ(problemOf(sink->open()), std::nullopt);
                ASSERT_EQ(problemOf(sink->append("received")), std::nullopt);

                // Without replace, placing reports what is at the target, its time and whether it
                // holds the received hash, and leaves both the target and the temporary file as
                // they were.
                const ReceivedFileSink::Placing first = placingOf(sink->place(0644, std::nullopt, false, received));
                EXPECT_EQ(first.problem, std::nullopt);
                EXPECT_TRUE(first.found);
                EXPECT_EQ(first.foundModified, theirs);
                EXPECT_EQ(first.same, there == "received");
                EXPECT_EQ(home.read("doc.txt"), there);
                EXPECT_TRUE(QFile::exists(sink->temporary())) << "the file waits";
                if (replace) {
                    const ReceivedFileSink::Placing second =
                        placingOf(sink->place(0644, std::nullopt, true, std::nullopt));
                    EXPECT_EQ(second.problem, std::nullopt);
                    EXPECT_TRUE(second.found) << "it replaced what was there";
                    EXPECT_EQ(home.read("doc.txt"), "received");
                } else {
                    // Dropping removes the temporary file and its journal entry, and leaves the
                    // target untouched.
                    ASSERT_TRUE(test::run(sink->discard()));
                    EXPECT_EQ(home.read("doc.txt"), there);
                }
                EXPECT_FALSE(QFile::exists(sink->temporary()));
                EXPECT_TRUE(journalIsSettled());
            }
        }
    }
}

TEST_F(ReceivedFileSinkTest, AWriteThatFailsBehindItsAnswerIsFoundWhenTheWritesAreSettled)
{
    // Writes past 1.5 MiB fail.
    const test::FileSizeLimit limit(3 * kMiB / 2);
    // The limit applies to this process, so the direct sink's writes meet it; a limit that cannot
    // be set would make the rest of the test meaningless.
    ASSERT_TRUE(limit.isSet());

    const std::unique_ptr<ReceivedFileSink> sink = newFile("big.bin");
    ASSERT_EQ(problemOf(sink->open()), std::nullopt);
    EXPECT_EQ(problemOf(sink->append(pattern(kMiB))), std::nullopt);
    // The second chunk would take the file to 2 MiB, past the limit, but append answers before the
    // write is done, so no problem shows yet.
    EXPECT_EQ(problemOf(sink->append(pattern(kMiB))), std::nullopt) << "written behind: no answer yet";
    const auto failure = test::run(sink->settle(true));
    // Outer: settle finished; inner: a failure was found among the writes behind their answers.
    ASSERT_TRUE(failure && *failure);
    EXPECT_TRUE((*failure)->reason.contains("File too large")) << (*failure)->reason.toStdString();
    // A file-size failure must not be reported as a full disk, which the plan handles by another
    // step.
    EXPECT_FALSE((*failure)->diskFull);

    ASSERT_TRUE(test::run(sink->discard()));
    EXPECT_FALSE(QFile::exists(sink->temporary()));
    EXPECT_TRUE(journalIsSettled());
}

TEST_F(ReceivedFileSinkTest, AFileThatCannotBeMadeOrPlacedSaysWhyAndLeavesNothing)
{
    // A file where the folder would be.
    home.write("taken", "x");
    const std::unique_ptr<ReceivedFileSink> blocked = newFile("taken/a.txt");
    const std::optional<QString> problem = problemOf(blocked->open());
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->contains("Not a directory")) << problem->toStdString();

    // A folder that is not empty where the file goes.
    home.write("busy/inside", "kept");
    const std::unique_ptr<ReceivedFileSink> sink = newFile("busy");
    ASSERT_EQ(problemOf(sink->open()), std::nullopt);
    ASSERT_EQ(problemOf(sink->append("content")), std::nullopt);
    // Replace is true here, so the failure comes from the folder itself and not from finding
    // something at the target.
    EXPECT_TRUE(placingOf(sink->place(0644, std::nullopt, true, std::nullopt)).problem)
        << "a placement that fails says so";
    EXPECT_EQ(home.read("busy/inside"), "kept");
    EXPECT_FALSE(QFile::exists(sink->temporary())) << "the temporary file goes";
    EXPECT_TRUE(journalIsSettled());
    // Hidden entries are listed too, so a temporary file left behind as a dot file would show up
    // here.
    EXPECT_EQ(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"busy", "taken"}));
}

TEST_F(ReceivedFileSinkTest, WhatTheHelperRefusesIsTheFilesProblemInTheHelpersWords)
{
    const QString refusal = QStringLiteral("Path is not below /home/");
    QString refused;
    // Every operation succeeds except the one named in refused, and none of them touches the disk.
    connector->helper->answer = [&](const test::FakeHelper::Request& request) -> std::optional<HelperReply> {
        if (request.operation == refused)
            return HelperReply{false, refusal};
        return HelperReply{true, std::nullopt};
    };
    const QDateTime modified(QDate(2020, 5, 6), QTime(7, 8, 9), Qt::UTC);
    // The steps below send these operations in this order: the first append sends writeFileData,
    // the tail sends writeFileDataAtOffset, and placing sends the last three, so each pass stops
    // at a different step.
    for (const QString operation :
         {"writeFileData", "writeFileDataAtOffset", "setFileMode", "setModificationTime", "placeFile"}) {
        SCOPED_TRACE(operation.toStdString());
        refused = operation;
        // Cleared so operations() shows only this pass's requests.
        connector->helper->requests.clear();
        const std::unique_ptr<ReceivedFileSink> sink = newFile("Documents/report.txt", true);
        ASSERT_EQ(problemOf(sink->open()), std::nullopt);
        std::optional<QString> problem = problemOf(sink->append(pattern(kMiB)));
        // Later steps run only while no problem has been reported, matching how the helper's
        // refusal ends the file.
        if (!problem)
            problem = problemOf(sink->append("tail"));
        if (!problem)
            problem = placeProblem(sink->place(0600, modified, false, std::nullopt));
        // The helper's own words become the file's problem, unchanged.
        EXPECT_EQ(problem, refusal);
        EXPECT_EQ(connector->helper->operations().last(), operation) << "nothing is asked after a refusal";
        // The temporary file stays recorded because, unlike a direct sink, the helper's sink
        // cannot know it is gone until removeFile succeeds.
        EXPECT_EQ(journal->outstanding(), QStringList({sink->temporary()})) << "until the helper removes it";
        ASSERT_TRUE(test::run(sink->discard()));
        EXPECT_EQ(connector->helper->requests.back().operation, "removeFile");
        EXPECT_EQ(connector->helper->requests.back().username, kOwner);
        EXPECT_TRUE(journalIsSettled());
    }

    // A helper that cannot remove it leaves it written down for the end of the run.
    refused = QStringLiteral("removeFile");
    const std::unique_ptr<ReceivedFileSink> sink = newFile("kept.txt", true);
    ASSERT_EQ(problemOf(sink->open()), std::nullopt);
    ASSERT_TRUE(test::run(sink->discard()));
    EXPECT_EQ(journal->outstanding(), QStringList({sink->temporary()}));
}

TEST_F(ReceivedFileSinkTest, AFileAnEarlierRunLeftIsCutToWhatCountsAndGoesOnFromThere)
{
    const QByteArray content = pattern(kMiB + 100);
    // The earlier run wrote more than its checkpoint vouches for.
    const QString temporary = home.write(".file.bin.zuvo-earlier", content.left(kMiB) + "garbage");
    FilesInProgress inProgress(files);
    // The checkpoint is kMiB, so open must cut the file back to 1 MiB before appending resumes.
    inProgress.setEarlier("~/file.bin", home.file("file.bin"), temporary, kMiB, false);
    ReceivedFileSink* sink = inProgress.earlier("~/file.bin");
    ASSERT_NE(sink, nullptr);
    ASSERT_EQ(problemOf(sink->open()), std::nullopt);
    ASSERT_EQ(problemOf(sink->append(content.mid(kMiB))), std::nullopt);
    // The digest equals that of the whole content only if the extra bytes were cut before the last
    // 100 bytes were appended.
    EXPECT_EQ(test::run(sink->digest()), Sha256::hex(content));
    ASSERT_EQ(placeProblem(sink->place(0600, std::nullopt, false, std::nullopt)), std::nullopt);
    EXPECT_EQ(home.read("file.bin"), content);
}

// The cancel's clean-up removes a file the run placed only while it is still what was placed:
// one saved in place, replaced by a rename, given a second name, renamed, moved with its folder
// or removed by the person since stays as the person left it (wherever that is) and is told as
// kept, with why; one the run itself took from its place is simply gone; one the run placed over
// what was there, or whose state on landing is not known, is not the run's to remove. The
// temporary files go too, and so do the folders the run made that are left empty, those it made
// on the way to a file or folder among them; an empty folder the person made stays.
TEST_F(ReceivedFileSinkTest, TheCancelRemovesWhatWasPlacedOnlyWhileItIsAsPlaced)
{
    // One placed file per case, named after the case and placed under Documents; meanwhile is what
    // happens to it after placing and before the cancel.
    struct Case {
        const char* name;
        std::function<void(const QString& target)> meanwhile;
        bool replaced = false;
        bool stateKnown = true;
        // The file then: removed, kept as the person left it (with why), or left as it was.
        enum { removed, kept, stayed } outcome = removed;
        const char* why = nullptr;
        // Whether anything is at its place afterwards.
        bool there = false;
        // The run itself took it from its place after placing it.
        bool taken = false;
    };
    // ASSERT_ inside a lambda only returns from the lambda, so a failed rename fails the test
    // without stopping the caller.
    const auto moveAway = [](const QString& from, const QString& to) {
        ASSERT_EQ(::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
    };
    const std::vector<Case> cases{
        {"untouched", [](const QString&) {}},
        {"saved in place",
         [](const QString& target) {
             QFile file(target);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write(" edited");
         },
         false, true, Case::kept, ConflictOutcome::kChangedSinceItLanded, true},
        {"replaced by a rename",
         [&](const QString& target) { moveAway(home.write("swap", "an editor's copy"), target); }, false, true,
         Case::kept, ConflictOutcome::kChangedSinceItLanded, true},
        {"given a second name",
         [&](const QString& target) {
             ASSERT_EQ(::link(QFile::encodeName(target).constData(),
                              QFile::encodeName(home.file("Documents/second name")).constData()),
                       0);
         },
         false, true, Case::kept, ConflictOutcome::kHasAnotherName, true},
        {"renamed", [&](const QString& target) { moveAway(target, home.file("Documents/renamed by the person")); },
         false, true, Case::kept, ConflictOutcome::kNotWhereItLanded},
        {"folder/moved with it",
         [&](const QString&) { moveAway(home.file("Documents/folder"), home.file("Documents/folder moved")); },
         false, true, Case::kept, ConflictOutcome::kNotWhereItLanded},
        {"removed by the person", [](const QString& target) { ASSERT_TRUE(QFile::remove(target)); }, false, true,
         Case::kept, ConflictOutcome::kNotWhereItLanded},
        {"taken by the run", [](const QString& target) { ASSERT_TRUE(QFile::remove(target)); }, false, true,
         Case::removed, nullptr, false, true},
        {"placed over what was there", [](const QString&) {}, true, true, Case::stayed, nullptr, true},
        {"placed as nobody knows", [](const QString&) {}, false, false, Case::stayed, nullptr, true},
    };
    // Made by the run: the folders files land in, and a listed folder with the one above it.
    const std::unique_ptr<FolderSink> folders = std::make_unique<DirectFolderSink>(files);
    // Makes Documents/new/empty and the folders above it, so the run has made folders that end up
    // empty.
    const auto made = test::run(folders->make({{"~/Documents/new/empty", home.file("Documents/new/empty"), 0755, {}}}));
    ASSERT_TRUE(made && made->problems.empty());
    // The person's, made while the run goes on.
    ASSERT_TRUE(QDir().mkpath(home.file("Documents/mine")));
    for (const Case& c : cases) {
        // The case "folder/moved with it" lands in a folder Documents/folder that the sink makes
        // on the way.
        const QString target = home.file(QStringLiteral("Documents/") + QLatin1String(c.name));
        const std::unique_ptr<ReceivedFileSink> sink = sinkFor(target, false);
        ASSERT_EQ(problemOf(sink->open()), std::nullopt);
        ASSERT_EQ(problemOf(sink->append("as sent")), std::nullopt);
        const ReceivedFileSink::Placing placing =
            placingOf(sink->place(0644, std::nullopt, false, std::nullopt));
        ASSERT_TRUE(placing.placed(false));
        // A case with an unknown state is recorded with nullopt; replaced marks a file placed over
        // what was there.
        files.recordPlaced(QStringLiteral("~/Documents/") + QLatin1String(c.name), target,
                           c.stateKnown ? placing.state : std::nullopt, c.replaced);
    }
    // Opened but never placed, so its temporary file is left for the cancel to remove.
    const std::unique_ptr<ReceivedFileSink> inProgress = sinkFor(home.file("Documents/left"), false);
    ASSERT_EQ(problemOf(inProgress->open()), std::nullopt);
    std::map<QString, std::optional<DiskState>> takenByTheRun;
    for (const Case& c : cases) {
        const QString target = home.file(QStringLiteral("Documents/") + QLatin1String(c.name));
        // All cases are placed before any of them is changed, so the changes cannot affect another
        // case's placing.
        c.meanwhile(target);
        if (c.taken)
            takenByTheRun.emplace(target, std::nullopt);
    }
    // A nullopt state marks each file the run itself took from its place, so its absence counts as
    // removed and not as the person's doing.
    files.notePlacedStates(takenByTheRun);

    const std::optional<ReceivedFiles::Undone> undone = test::run(files.removePlaced());
    ASSERT_TRUE(undone);
    QList<std::pair<QString, QString>> kept;
    // Built newest first, the order the cancel reports what it kept.
    for (auto c = cases.crbegin(); c != cases.crend(); ++c) {
        if (c->outcome == Case::kept)
            kept.append({QStringLiteral("~/Documents/") + QLatin1String(c->name), QString::fromLatin1(c->why)});
    }
    EXPECT_EQ(undone->kept, kept) << "newest first, each with why";
    // The file placed over what was there is left in place but not reported among stayed; only the
    // one whose landing state is unknown is.
    ASSERT_EQ(undone->stayed.size(), 1);
    EXPECT_EQ(undone->stayed.first().first, "~/Documents/placed as nobody knows");
    EXPECT_TRUE(undone->removed.contains("~/Documents/taken by the run"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = home.file(QStringLiteral("Documents/") + QLatin1String(c.name));
        EXPECT_EQ(QFile::exists(target), c.there);
        if (c.there) {
            // Every file left in place keeps the 0644 it was placed with.
            EXPECT_EQ(modeOf(target), 0644u) << "never opened to others";
        }
    }
    EXPECT_EQ(home.read("Documents/second name"), "as sent") << "both names stay";
    EXPECT_EQ(home.read("Documents/renamed by the person"), "as sent");
    EXPECT_EQ(home.read("Documents/folder moved/moved with it"), "as sent");
    EXPECT_FALSE(QFile::exists(inProgress->temporary())) << "the temporary file goes";
    EXPECT_TRUE(journalIsSettled());
    EXPECT_TRUE(files.placedPaths().isEmpty());
    // Documents/new/empty and then Documents/new are removed, each empty once the one below it has
    // gone.
    EXPECT_FALSE(QFileInfo::exists(home.file("Documents/new"))) << "the run's empty folders go, the deepest first";
    EXPECT_TRUE(QFileInfo::exists(home.file("Documents"))) << "one that still holds something stays";
    EXPECT_TRUE(QFileInfo::exists(home.file("Documents/mine"))) << "the person's stays, empty as it is";
    // Sorted because the order of removed folders is not what is checked.
    QStringList gone = undone->folders.gone;
    gone.sort();
    EXPECT_EQ(gone, QStringList({"~/Documents/folder", "~/Documents/new", "~/Documents/new/empty"}))
        << "the one the person moved is no longer where the run made it";
    EXPECT_TRUE(undone->folders.stayed.isEmpty());
}

// A folder the transfer makes takes the source's mode and time; one that was there keeps its own
// and is given back what placing changed of it: writable for its owner only while it is needed,
// and its time.
TEST_F(ReceivedFileSinkTest, FoldersAreMadeAndFinishedByEitherKindWithWhatCouldNotBe)
{
    // A file where blocked/below would need its parent, so that folder cannot be made.
    home.write("blocked", "a file");
    home.mkdir("kept");
    // A folder that was already there, read-only for its owner, with a set modification time to
    // restore later.
    ASSERT_EQ(::chmod(QFile::encodeName(home.file("kept")).constData(), 0500), 0);
    // The same seconds and nanoseconds for access and modification times, matching the FolderState
    // below.
    const timespec keptTime[2] = {{1'500'000'000, 250}, {1'500'000'000, 250}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(home.file("kept")).constData(), keptTime, 0), 0);
    const QDateTime modified(QDate(2019, 1, 2), QTime(3, 4, 5), Qt::UTC);
    const std::vector<FolderSink::Folder> folders{
        {"~/private", home.file("private"), 0700, modified},
        {"~/blocked/below", home.file("blocked/below"), 0755, std::nullopt},
        {"~/kept", home.file("kept"), 0755, modified},
    };
    // What giveBack must restore: mode 0500 and that modification time, seconds and nanoseconds.
    const FolderState keptAsItWas{0500, 1'500'000'000, 250};

    const std::unique_ptr<FolderSink> direct = std::make_unique<DirectFolderSink>(files);
    const auto made = test::run(direct->make(folders));
    ASSERT_TRUE(made);
    // Only blocked/below fails; the other two are made or found.
    ASSERT_EQ(made->problems.size(), 1u);
    EXPECT_EQ(made->problems.front().first, "~/blocked/below");
    EXPECT_EQ(made->made, QStringList({"~/private"}));
    // The folder that was there is reported with its state before make changed it, which giveBack
    // later needs.
    EXPECT_EQ(made->found, (std::map<QString, FolderState>{{"~/kept", keptAsItWas}}));
    EXPECT_EQ(modeOf(home.file("private")), 0700u);
    EXPECT_EQ(modeOf(home.file("kept")), 0700u) << "writable for its owner while files are placed in it";
    // Written after make, which works only because kept was made writable for its owner.
    home.write("kept/placed.txt", "placed");
    // finish sets the made folder's time after its contents are in place, so later writes do not
    // move it.
    const auto finished = test::run(direct->finish({folders.front()}));
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->empty());
    EXPECT_EQ(QFileInfo(home.file("private")).lastModified().toUTC(), modified);
    const auto givenBack = test::run(direct->giveBack({{folders.back(), keptAsItWas}}));
    ASSERT_TRUE(givenBack);
    EXPECT_TRUE(givenBack->empty());
    struct stat kept {};
    ASSERT_EQ(::stat(QFile::encodeName(home.file("kept")).constData(), &kept), 0);
    // giveBack restores the folder's own 0500 and time, not the source's 0755 and time.
    EXPECT_EQ(FolderState::of(kept), keptAsItWas) << "its own mode and time, not the source's";

    // A mode someone set since stays theirs.
    ASSERT_EQ(::chmod(QFile::encodeName(home.file("kept")).constData(), 0750), 0);
    ASSERT_TRUE(test::run(direct->giveBack({{folders.back(), keptAsItWas}})));
    EXPECT_EQ(modeOf(home.file("kept")), 0750u);

    // Refuses anything below blocked and answers everything else as done, so the rest works as far
    // as the helper is concerned.
    connector->helper->answer = [](const test::FakeHelper::Request& request) -> std::optional<HelperReply> {
        if (request.path.endsWith("below"))
            return HelperReply{false, QStringLiteral("refused")};
        return HelperReply{true, std::nullopt};
    };
    // Reports the state the helper finds for kept, the same state the direct sink found, and no
    // state for any other folder.
    connector->helper->folders = [&](const QString& path) -> std::optional<FolderState> {
        if (path == home.file("kept"))
            return keptAsItWas;
        return std::nullopt;
    };
    const std::unique_ptr<FolderSink> throughHelper =
        std::make_unique<HelperFolderSink>(files);
    const auto refused = test::run(throughHelper->make(folders));
    ASSERT_TRUE(refused);
    // The problem keeps the helper's words as its reason.
    EXPECT_EQ(refused->problems, FolderSink::Problems({{"~/blocked/below", "refused"}}));
    EXPECT_EQ(refused->made, QStringList({"~/private"}));
    EXPECT_EQ(refused->found, (std::map<QString, FolderState>{{"~/kept", keptAsItWas}}));
    // finish is given blocked/below too, and again reports the helper's refusal for it.
    const auto given = test::run(throughHelper->finish({folders.at(0), folders.at(1)}));
    ASSERT_TRUE(given);
    EXPECT_EQ(*given, FolderSink::Problems({{"~/blocked/below", "refused"}}));
    // Cleared so that only giveBack's requests remain to be checked.
    connector->helper->requests.clear();
    ASSERT_TRUE(test::run(throughHelper->giveBack({{folders.back(), keptAsItWas}})));
    // Only the time is sent; no mode is changed and no file is opened through the helper.
    ASSERT_EQ(connector->helper->operations(), QStringList({"setModificationTime"})) << "the helper opens nothing";
    // The request's offset field carries the seconds and nanoseconds carries the rest, both from
    // the FolderState being given back.
    EXPECT_EQ(connector->helper->requests.front().offset, 1'500'000'000u);
    EXPECT_EQ(connector->helper->requests.front().nanoseconds, 250u);
    EXPECT_EQ(connector->helper->requests.front().username, kOwner);
}

} // namespace
} // namespace zuvo
