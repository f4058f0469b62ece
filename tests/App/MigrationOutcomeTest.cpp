// How a finished migration is summed up: what it left behind counts and is named by cause, and
// an end the other computer told is said as the log records it.
#include "App/MigrationOutcome.h"
#include "Transfer/Model/ConflictOutcome.h"
#include "Transfer/Model/TransferProgress.h"
#include "Transfer/Wire/TransferError.h"
#include "support/FakeClock.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using Sentence = MigrationOutcome::Sentence;

const QString kUserFiles = QStringLiteral("userFiles");

class MigrationOutcomeTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    TransferProgress progress{clock};

    void landed(qint64 files)
    {
        progress.setTotalFiles(files);
        progress.setFilesCompleted(files);
    }

    void failed(const QString& path, const QString& reason)
    {
        progress.addFileError(FileError::make(path, kUserFiles, reason, clock.now()));
    }

    // Files the new computer had, which the policy kept: `copies` of the source's, then
    // `differing` ones.
    void keep(TransferProgress& run, int copies, int differing) const
    {
        for (int i = 0; i < copies + differing; ++i) {
            ConflictOutcome kept = ConflictOutcome::make(QStringLiteral("~/kept%1").arg(i), kUserFiles,
                                                         QString::fromLatin1(ConflictOutcome::kSkipped), clock.now());
            kept.keptCopy = i < copies;
            run.addConflictOutcome(std::move(kept));
        }
    }
};

// Entries still on the source make a run that landed the rest one with issues; entries gone by
// their turn, or an administrator's, leave nothing of the person's behind.
TEST_F(MigrationOutcomeTest, WhatStaysOnTheSourceIsAnIssueButWhatIsGoneOrAnAdministratorsIsNot)
{
    const struct {
        const char* name;
        const char* reason;
        bool leftBehind;
    } cases[] = {
        {"unreadable", "Permission denied", true},
        {"a link", "A symbolic link is not followed", true},
        {"a pipe", "A named pipe is not copied", true},
        {"replaced by something else", "No longer a regular file", true},
        {"gone", AccountedEntry::kGone, false},
        {"an administrator's", AccountedEntry::kSetByAdministrator, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferProgress run(clock);
        run.setTotalFiles(3);
        run.setFilesCompleted(3);
        run.addNotMoved({QStringLiteral("~/Documents/x"), kUserFiles, QString::fromLatin1(c.reason)});

        const MigrationOutcome outcome = MigrationOutcome::of(run);
        EXPECT_TRUE(outcome.wasSuccessful) << "what landed landed";
        EXPECT_EQ(outcome.leftBehindCount, c.leftBehind ? 1 : 0);
        EXPECT_EQ(outcome.sentence, c.leftBehind ? Sentence::fileIssues : Sentence::success);
        EXPECT_EQ(outcome.statusMessage(), c.leftBehind
                                               ? QStringLiteral("Completed with 1\u00A0issue.")
                                               : QStringLiteral("Your data has been transferred successfully."));
        EXPECT_EQ(outcome.leftBehind,
                  c.leftBehind ? QStringLiteral("Not moved: %1 (~/Documents/x).").arg(QLatin1String(c.reason))
                               : QString());
    }
}

// Failures are grouped by what caused them, the most frequent first, each naming its first
// files; a few causes are named, the rest counted.
TEST_F(MigrationOutcomeTest, WhatWasLeftIsGroupedByCauseAndNamesTheFiles)
{
    landed(20);
    for (int i = 1; i <= 5; ++i)
        failed(QStringLiteral("~/Music/%1.ogg").arg(i), QStringLiteral("Cannot write the file: Read-only file system"));
    failed(QStringLiteral("~/Desktop/todo.txt"),
           QStringLiteral("Cannot create the folder /home/bob/Desktop: Not a directory."));
    failed(QStringLiteral("~/a"), QStringLiteral("Changed while it was read"));
    failed(QStringLiteral("~/b"), QStringLiteral("Changed while it was read"));
    failed(QStringLiteral("~/c"), QStringLiteral("Refused"));
    failed(QStringLiteral("~/d"), QString());
    progress.addNotMoved({QStringLiteral("~/secret.txt"), kUserFiles, QStringLiteral("Permission denied")});
    progress.addNotMoved({QStringLiteral("~/gone.txt"), kUserFiles, QString::fromLatin1(AccountedEntry::kGone)});
    progress.addCategoryIssue({QStringLiteral("~/.config/_zuvo_settings/desktop.ini"), QStringLiteral("systemSettings"),
                               QStringLiteral("Kept, not applied: only bob can apply these settings.")});

    const MigrationOutcome outcome = MigrationOutcome::of(progress);
    EXPECT_EQ(outcome.fileIssueCount, 10);
    EXPECT_EQ(outcome.leftBehindCount, 1);
    EXPECT_EQ(outcome.categoryIssueCount, 1);
    EXPECT_EQ(outcome.statusMessage(), QStringLiteral("Completed with 12\u00A0issues."));
    EXPECT_EQ(outcome.leftBehind,
              QStringLiteral("Failed: Cannot write the file: Read-only file system (~/Music/1.ogg, ~/Music/2.ogg, "
                             "~/Music/3.ogg and 2 more); Changed while it was read (~/a, ~/b); Cannot create the "
                             "folder /home/bob/Desktop: Not a directory (~/Desktop/todo.txt); 2 more for other "
                             "reasons. Not moved: Permission denied (~/secret.txt). Category issues: Kept, not "
                             "applied: only bob can apply these settings (~/.config/_zuvo_settings/desktop.ini)."));
}

TEST_F(MigrationOutcomeTest, ACleanRunLeavesNothingToName)
{
    landed(4);
    const MigrationOutcome outcome = MigrationOutcome::of(progress);
    EXPECT_EQ(outcome.sentence, Sentence::success);
    EXPECT_TRUE(outcome.leftBehind.isEmpty());
}

// A run with nothing left to move, whose only failures are files that can never move as they are
// or that the destination refuses by design on every run, says so, what is in place and what
// can never move or is refused and why; a failure that may move another time (a refusal's words
// without the destination's word that it refused it so among them), or files that landed, say
// what they always did.
TEST_F(MigrationOutcomeTest, NothingLeftToMoveButFilesThatCanNeverMoveIsNoFailure)
{
    const QString notText = QString::fromLatin1(AccountedEntry::kNameNotText);
    const QString tooLong = QString::fromLatin1(AccountedEntry::kPathTooLong);
    // A path of four thousand characters, as a deep folder makes: named by its start and its end.
    const QString deep = QStringLiteral("~/deep") + QStringLiteral("/abcdefghij").repeated(400);
    const QString roots = QStringLiteral(
        "The folder /home/carol/Shared belongs to another account (root): nothing is put in it: Permission denied");
    const QString bobs =
        QStringLiteral("The folder /home/carol/bobs belongs to another account (bob): nothing is put in it");
    // A folder deep down, named in the reason: the headline names its start and its end.
    const QString deepFolder = QStringLiteral("The folder /home/carol") + QStringLiteral("/abcdefghij").repeated(40)
        + QStringLiteral(" belongs to another account (root): nothing is put in it");
    const struct {
        const char* name;
        int landed;
        // Copies of the source's files the new computer had, and files it had that differ.
        int inPlace;
        int differing;
        QStringList reasons;
        Sentence sentence;
        bool successful;
        QString said;
        QString failedPath = {};
        // The reasons of files that failed as the destination refuses them on every run.
        QStringList refused = {};
    } cases[] = {
        {"all else in place", 0, 81, 0, {notText, notText}, Sentence::nothingLeftToMove, true,
         QStringLiteral("Everything that can move is already on the new computer: 81\u00A0files. 2\u00A0entries can "
                        "never move: The name is not valid UTF-8 (~/f0, ~/f1).")},
        {"some of what was there differs", 0, 79, 2, {notText}, Sentence::nothingLeftToMove, true,
         QStringLiteral("Everything that can move is already on the new computer: 79\u00A0files. 2\u00A0files the new "
                        "computer already had differ from the old computer's: they were kept as they were. "
                        "1\u00A0entry can never move: The name is not valid UTF-8 (~/f0).")},
        {"nothing else there", 0, 0, 0, {QString::fromLatin1(AccountedEntry::kFolderNameNotText), tooLong},
         Sentence::nothingLeftToMove, true,
         QStringLiteral("Nothing else was there to move. 2\u00A0entries can never move: The name of a folder it is "
                        "in is not valid UTF-8 (~/f0); The path is longer than the system allows (~/f1).")},
        {"a path too long to read", 0, 0, 0, {tooLong}, Sentence::nothingLeftToMove, true,
         QStringLiteral("Nothing else was there to move. 1\u00A0entry can never move: The path is longer than the "
                        "system allows (")
             + deep.left(20) + QChar(0x2026) + deep.right(39) + QStringLiteral(")."),
         deep},
        {"one may move another time", 0, 81, 0, {notText, QStringLiteral("Permission denied")},
         Sentence::nothingTransferred, false, QStringLiteral("Nothing was transferred: 2\u00A0files failed.")},
        {"refused in folders of others", 0, 76, 0, {notText, notText}, Sentence::nothingLeftToMove, true,
         QStringLiteral("Everything that can move is already on the new computer: 76\u00A0files. 2\u00A0entries can "
                        "never move: The name is not valid UTF-8 (~/f0, ~/f1). 5\u00A0files are refused on every "
                        "run: ")
             + roots + QStringLiteral(" (~/r0, ~/r1, ~/r3 and 1 more); ") + bobs + QStringLiteral(" (~/r2)."),
         {}, {roots, roots, bobs, roots, roots}},
        {"only refused", 0, 3, 0, {}, Sentence::nothingLeftToMove, true,
         QStringLiteral("Everything that can move is already on the new computer: 3\u00A0files. 1\u00A0file is "
                        "refused on every run: ")
             + bobs + QStringLiteral(" (~/r0)."),
         {}, {bobs}},
        {"refused in a deep folder", 0, 0, 0, {}, Sentence::nothingLeftToMove, true,
         QStringLiteral("Nothing else was there to move. 1\u00A0file is refused on every run: ") + deepFolder.left(53)
             + QChar(0x2026) + deepFolder.right(106) + QStringLiteral(" (~/r0)."),
         {}, {deepFolder}},
        {"a refusal's words alone", 0, 76, 0, {bobs}, Sentence::nothingTransferred, false,
         QStringLiteral("Nothing was transferred: 1\u00A0file failed.")},
        {"refused, and one may move another time", 0, 76, 0, {QStringLiteral("Permission denied")},
         Sentence::nothingTransferred, false, QStringLiteral("Nothing was transferred: 2\u00A0files failed."), {},
         {roots}},
        {"refused, and some landed", 3, 73, 0, {}, Sentence::fileIssues, true,
         QStringLiteral("Completed with 1\u00A0file issue."), {}, {roots}},
        {"some landed", 3, 78, 0, {notText}, Sentence::fileIssues, true,
         QStringLiteral("Completed with 1\u00A0file issue.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferProgress run(clock);
        run.setTotalFiles(c.landed + c.inPlace + c.differing + c.reasons.size() + c.refused.size());
        run.setFilesCompleted(c.landed);
        keep(run, c.inPlace, c.differing);
        for (qsizetype i = 0; i < c.reasons.size(); ++i) {
            const QString path = c.failedPath.isEmpty() ? QStringLiteral("~/f%1").arg(i) : c.failedPath;
            run.addFileError(FileError::make(path, kUserFiles, c.reasons.at(i), clock.now()));
        }
        for (qsizetype i = 0; i < c.refused.size(); ++i) {
            FileError refused =
                FileError::make(QStringLiteral("~/r%1").arg(i), kUserFiles, c.refused.at(i), clock.now());
            refused.refusedEveryRun = true;
            run.addFileError(std::move(refused));
        }

        const MigrationOutcome outcome = MigrationOutcome::of(run);
        EXPECT_EQ(outcome.sentence, c.sentence);
        EXPECT_EQ(outcome.wasSuccessful, c.successful);
        EXPECT_EQ(outcome.statusMessage(), c.said);
        if (!c.failedPath.isEmpty()) {
            EXPECT_LT(outcome.statusMessage().size(), 200) << "a long path is not named whole in a headline";
        }
        EXPECT_EQ(outcome.logStatus(), c.successful ? MigrationLog::Status::completed : MigrationLog::Status::failed);
    }
}

// Files the new computer had that differ from the old computer's, kept under a policy that keeps
// what is there, are said in the headline; copies are no news, and a policy that replaces or keeps
// the newer file leaves none of the old computer's behind.
TEST_F(MigrationOutcomeTest, FilesKeptThoughTheyDifferAreSaid)
{
    const struct {
        const char* name;
        std::optional<ConflictPolicy> policy;
        int copies;
        int differing;
        Sentence sentence;
        QString said;
    } cases[] = {
        {"copies only", ConflictPolicy::skip, 3, 0, Sentence::success,
         QStringLiteral("Your data has been transferred successfully.")},
        {"one differs", ConflictPolicy::skip, 3, 1, Sentence::keptDiffering,
         QStringLiteral("Your data has been transferred, but 1\u00A0file the new computer already had differs from "
                        "the old computer's: it was kept as it was.")},
        {"several differ, asked", ConflictPolicy::ask, 0, 5, Sentence::keptDiffering,
         QStringLiteral("Your data has been transferred, but 5\u00A0files the new computer already had differ from "
                        "the old computer's: they were kept as they were.")},
        {"an earlier destination told no policy", std::nullopt, 0, 1, Sentence::keptDiffering,
         QStringLiteral("Your data has been transferred, but 1\u00A0file the new computer already had differs from "
                        "the old computer's: it was kept as it was.")},
        {"the newer was kept", ConflictPolicy::keepNewer, 0, 2, Sentence::success,
         QStringLiteral("Your data has been transferred successfully.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferProgress run(clock);
        run.setTotalFiles(4 + c.copies + c.differing);
        run.setFilesCompleted(4);
        run.setAppliedConflictPolicy(c.policy);
        keep(run, c.copies, c.differing);
        const MigrationOutcome outcome = MigrationOutcome::of(run);
        EXPECT_EQ(outcome.sentence, c.sentence);
        EXPECT_TRUE(outcome.wasSuccessful);
        EXPECT_EQ(outcome.statusMessage(), c.said);
        EXPECT_EQ(outcome.logStatus(), MigrationLog::Status::completed);
    }
}

// A transfer cut short keeps what arrived on both sides. The sentence tells the cause the log
// records: a connection that broke, whatever the system called it, or an end one of the two
// computers chose.
TEST_F(MigrationOutcomeTest, AnInterruptedTransferSaysWhatEndedItAsTheLogDoes)
{
    const QString goOn =
        QStringLiteral(" Start a migration between the same two computers again to continue from there.");
    const struct {
        const char* name;
        QString error;
        qint64 arrived;
        QString said;
    } cases[] = {
        {"the connection broke", TransferError::connectionLost().description(), 2,
         QStringLiteral("The connection to the other computer was lost after 2 of 5\u00A0files arrived.")},
        {"the connection broke at once", TransferError::connectionLost().description(), 0,
         QStringLiteral("The connection to the other computer was lost before any file arrived.")},
        {"the connection failed otherwise", QStringLiteral("Connection reset by peer"), 2,
         QStringLiteral("The connection to the other computer was lost after 2 of 5\u00A0files arrived.")},
        {"the other computer ended it", QStringLiteral("The other computer ended the session."), 2,
         QStringLiteral("The other computer ended the session, after 2 of 5\u00A0files arrived.")},
        {"this computer's program was closed", MigrationOutcome::endedWithProgram(), 0,
         QStringLiteral("zuvo was closed on this computer before the transfer finished, before any file arrived.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferProgress run(clock);
        run.setTotalFiles(5);
        run.setFilesCompleted(c.arrived);
        run.setError(c.error);
        run.setResumable(true);
        const MigrationOutcome outcome = MigrationOutcome::of(run);
        EXPECT_EQ(outcome.sentence, Sentence::connectionLost);
        EXPECT_EQ(outcome.statusMessage(), c.said + goOn);
        EXPECT_EQ(outcome.logStatus(), MigrationLog::Status::failed);
    }
}

// A cancel tells the files it left because the person made them theirs after they arrived
// (changed, gave them another name, moved, renamed or deleted them) and those another program
// had open or might have had, each kind as it is, and the settings it had applied, which it
// cannot undo; neither the files the new computer kept as it had them nor any as moved.
TEST_F(MigrationOutcomeTest, ACancelNamesTheChangedFilesItKept)
{
    const QString goOn = QStringLiteral(" You can start over at any time.");
    const struct {
        const char* name;
        int changed;
        int keptAsTheyWere;
        QString said;
        int anotherName = 0;
        int notWhereTheyLanded = 0;
        bool settingsApplied = false;
        // Kept as another program had it open, as no hold could be had on it, and put back as a
        // copy, in turn.
        int open = 0;
    } cases[] = {
        {"nothing kept", 0, 1, QStringLiteral("The migration was cancelled.")},
        {"one changed file", 1, 0,
         QStringLiteral("The migration was cancelled. 1\u00A0file changed on the new computer after it arrived "
                        "was kept.")},
        {"changed files among files kept as they were", 2, 1,
         QStringLiteral("The migration was cancelled. 2\u00A0files changed on the new computer after they "
                        "arrived were kept.")},
        {"a file given another name and two moved", 0, 0,
         QStringLiteral("The migration was cancelled. 1\u00A0file given another name on the new computer after it "
                        "arrived was kept under both. 2\u00A0files no longer where they arrived (moved, renamed or "
                        "deleted on the new computer) were left alone."),
         1, 2},
        {"settings applied, one file changed", 1, 0,
         QStringLiteral("The migration was cancelled. 1\u00A0file changed on the new computer after it arrived "
                        "was kept. Settings it had already applied stay applied: the cancel cannot undo them."),
         0, 0, true},
        {"files open in another program or not to be held, one put back as a copy, and a changed one", 1, 0,
         QStringLiteral("The migration was cancelled. 1\u00A0file changed on the new computer after it arrived "
                        "was kept. 4\u00A0files another program had open, or might have had, were kept."),
         0, 0, false, 4},
        {"one file that could not be held", 0, 0,
         QStringLiteral("The migration was cancelled. 1\u00A0file another program had open, or might have had, "
                        "was kept."),
         0, 0, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferProgress run(clock);
        run.setTotalFiles(5);
        run.setFilesCompleted(1);
        run.setCancelled(true);
        const auto keep = [&](int count, const char* why, const char* name) {
            for (int i = 0; i < count; ++i) {
                run.addConflictOutcome(ConflictOutcome::make(QStringLiteral("~/%1%2").arg(QLatin1String(name)).arg(i),
                                                             kUserFiles, QString::fromLatin1(ConflictOutcome::kKept),
                                                             clock.now(), QString::fromLatin1(why)));
            }
        };
        keep(c.changed, ConflictOutcome::kChangedSinceItLanded, "changed");
        keep(c.anotherName, ConflictOutcome::kHasAnotherName, "linked");
        keep(c.notWhereTheyLanded, ConflictOutcome::kNotWhereItLanded, "moved");
        const char* open[] = {ConflictOutcome::kNotHeld, ConflictOutcome::kOpenElsewhere, ConflictOutcome::kCopiedBack,
                              ConflictOutcome::kCopiedBackInPart};
        for (int i = 0; i < c.open; ++i)
            keep(1, open[i % 4], QStringLiteral("open%1-").arg(i).toUtf8().constData());
        for (int i = 0; i < c.keptAsTheyWere; ++i) {
            run.addConflictOutcome(ConflictOutcome::make(QStringLiteral("~/theirs%1").arg(i), kUserFiles,
                                                         QString::fromLatin1(ConflictOutcome::kSkipped),
                                                         clock.now()));
        }
        if (c.settingsApplied) {
            run.addNote({QStringLiteral("/org/gnome/desktop/"), QStringLiteral("systemSettings"),
                         QString::fromLatin1(AccountedEntry::kAppliedBeforeCancel)});
        }
        const MigrationOutcome outcome = MigrationOutcome::of(run);
        EXPECT_EQ(outcome.sentence, Sentence::cancelled);
        EXPECT_EQ(outcome.statusMessage(), c.said + goOn);
        EXPECT_EQ(outcome.logStatus(), MigrationLog::Status::cancelled);
        EXPECT_EQ(outcome.filesKeptAsChanged, c.changed + c.anotherName + c.notWhereTheyLanded + c.open);
        EXPECT_EQ(outcome.filesKeptOpen, c.open);
    }
}

} // namespace
} // namespace zuvo
