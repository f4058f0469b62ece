// A cancel, pressed on either computer, between a source engine and a destination engine in one
// process: the destination removes only what the run placed and nobody changed since, leaves
// nothing to go on from, and both sides end with the same account, the person's files named.
#include "ConfigurationProfile/ConfigurationProfileManager.h"
#include "Logging/MigrationLogger.h"
#include "PrefRestore/StagedPrefService.h"
#include "Transfer/Model/ConflictOutcome.h"
#include "Transfer/Model/ResumeState.h"
#include "Transfer/ScriptedSource.h"
#include "Transfer/TransferEngine.h"
#include "Transfer/TwoEngines.h"
#include "Transfer/TransferLeftovers.h"

#include "support/FakeClock.h"
#include "support/MemoryConnection.h"
#include "support/PrivateDconf.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {
namespace {

// Bytes of a large file, no two neighbouring chunks alike.
QByteArray largeContent(qsizetype size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7 + i / 251);
    return bytes;
}

// Every file below `folder` with its bytes, by relative path; hidden ones too.
std::map<QString, QByteArray> filesBelow(const QString& folder)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        files.emplace(QDir(folder).relativeFilePath(path), file.readAll());
    }
    return files;
}

// Every folder below `folder`, by relative path, sorted; hidden ones too.
QStringList foldersBelow(const QString& folder)
{
    QStringList folders;
    QDirIterator it(folder, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        folders.append(QDir(folder).relativeFilePath(it.next()));
    folders.sort();
    return folders;
}

// The files a log keeps as the cancel found them, as "path: resolution (why)", in its order.
QStringList keptIn(const MigrationLog& log)
{
    QStringList kept;
    for (const MigrationLog::ConflictLogEntry& conflict : log.conflictsResolved)
        kept.append(conflict.relativePath + ": " + conflict.resolution + " (" + conflict.reason.value_or("") + ")");
    return kept;
}

// The conflicts an account names, as "path: resolution", in its order.
QStringList conflictsOf(const TransferAccount& account)
{
    QStringList conflicts;
    for (const TransferAccount::Conflict& conflict : account.entries.value_or(TransferAccount::Entries()).conflicts)
        conflicts.append(conflict.relativePath + ": " + conflict.resolution);
    return conflicts;
}

// The migration log a side records of its end, from its progress, as the application fills it.
MigrationLog logOf(const TransferProgress& progress, Clock& clock)
{
    const ConfigurationProfileManager profile(
        ManagedPreferences(QStringLiteral("/nonexistent/profile.plist"), ::geteuid()));
    const std::unique_ptr<MigrationLogger> logger = MigrationLogger::keptInMemory(clock);
    logger->startLog(QString(), QString(), QString(), QString(), QString(), false, std::nullopt);
    logger->attachCategoryResults(progress);
    logger->attachTelemetry(progress, profile);
    return *logger->currentLog();
}

// What a log counts as moved and kept, in all and by category.
QStringList movedIn(const MigrationLog& log)
{
    QStringList moved{QStringLiteral("%1 files, %2 bytes moved, %3 kept")
                          .arg(log.filesCompleted)
                          .arg(log.totalBytesTransferred)
                          .arg(log.filesSkipped)};
    for (const MigrationLog::CategoryResult& category : log.categoriesTransferred) {
        moved.append(QStringLiteral("%1: %2 files, %3 bytes, %4")
                         .arg(category.categoryID)
                         .arg(category.filesCount)
                         .arg(category.sizeBytes)
                         .arg(enumToString(category.status)));
    }
    return moved;
}

class CancelTransfer : public test::TwoEngines {
protected:
    CancelTransfer()
        : TwoEngines("7A1D3C5E-0000-4000-8000-00000000CA9C")
    {
    }

    // Runs a transfer of `items` between two new engines, their categories in the order the items
    // have them; once the destination wrote the first chunk of `cancelIn`, `meanwhile` runs and
    // the destination's user cancels, or the source's. `configure` readies the destination's
    // engine first, as the application does.
    void transferCancelled(const QList<TransferManifest::FileItem>& items, const QString& cancelIn,
                           const std::function<void()>& meanwhile, bool onDestination,
                           const std::function<void(TransferEngine&)>& configure = {})
    {
        connectEngines();
        source->setConflictPolicy(ConflictPolicy::overwrite);
        source->prepare(test::manifestOf(transferID(), QStringLiteral("old-laptop"), sourceClock.now(), items));
        if (configure)
            configure(*destination);

        bool cancelled = false;
        std::optional<QCoro::Task<>> cancelling;
        QObject::connect(destination.get(), &TransferEngine::progressUpdated, destination.get(), [&] {
            if (cancelled || destination->progress().currentFilePath() != cancelIn)
                return;
            cancelled = true;
            // Between two frames, as the person's edits and a click come.
            QTimer::singleShot(0, destination.get(), [&] {
                meanwhile();
                cancelling.emplace((onDestination ? destination : source)->cancelAndCleanup());
            });
        });
        QCoro::Task<> receiving = destination->receiveTransfer();
        ASSERT_TRUE(test::run(source->startTransfer()));
        ASSERT_TRUE(test::run(std::move(receiving)));
        ASSERT_TRUE(cancelling);
        ASSERT_TRUE(test::run(std::move(*cancelling)));
    }
};

// The person edits one landed file in place, replaces another as editors do and edits a third
// keeping its size and setting its time back, then either side's user cancels in the middle of a
// large file: all three keep the person's bytes and are named kept on both sides, the file the
// transfer replaced stays with what it received, and the rest of what the run made goes, its
// temporary file with it. Nothing is left that a later start offers to go on from, and the
// destination's disk is the same whichever side cancelled.
TEST_F(CancelTransfer, RemovesOnlyWhatTheRunPlacedAndNobodyChangedAlikeFromEitherSide)
{
    const QByteArray big = largeContent(3 * 1'048'576, 'b');
    std::optional<std::map<QString, QByteArray>> afterOwnCancel;
    for (const bool onDestination : {true, false}) {
        SCOPED_TRACE(onDestination ? "cancelled on the destination" : "cancelled on the source");
        QDir(home.path()).removeRecursively();
        QDir().mkpath(home.path());
        home.write("kept/replaced.txt", "the destination's own");
        const QList<TransferManifest::FileItem> items{
            file("new/edited.txt", "as sent"),        file("new/renamed.txt", "as sent"),
            file("new/same-size.txt", "as sent"),     file("new/untouched.txt", "as sent"),
            file("kept/replaced.txt", "the source's"), file("new/big.bin", big)};
        transferCancelled(
            items, QStringLiteral("~/new/big.bin"),
            [&] {
                // Saved in place, as some programs do, and saved as editors do: a new file renamed
                // over the one that landed.
                QFile edited(home.file("new/edited.txt"));
                ASSERT_TRUE(edited.open(QIODevice::Append));
                edited.write(" and edited");
                edited.close();
                home.write("new/.renamed.txt.swp", "rewritten by an editor");
                ASSERT_EQ(::rename(QFile::encodeName(home.file("new/.renamed.txt.swp")).constData(),
                                   QFile::encodeName(home.file("new/renamed.txt")).constData()),
                          0);
                // The same number of bytes, and the time it had when it landed.
                const QByteArray sameSize = QFile::encodeName(home.file("new/same-size.txt"));
                struct stat landed {};
                ASSERT_EQ(::stat(sameSize.constData(), &landed), 0);
                home.write("new/same-size.txt", "AS SENT");
                const struct timespec times[2] = {landed.st_atim, landed.st_mtim};
                ASSERT_EQ(::utimensat(AT_FDCWD, sameSize.constData(), times, 0), 0);
            },
            onDestination);

        const std::map<QString, QByteArray> left = filesBelow(home.path());
        EXPECT_EQ(left, (std::map<QString, QByteArray>{{"kept/replaced.txt", "the source's"},
                                                       {"new/edited.txt", "as sent and edited"},
                                                       {"new/renamed.txt", "rewritten by an editor"},
                                                       {"new/same-size.txt", "AS SENT"}}))
            << "the untouched file and the large file's temporary file go";
        if (afterOwnCancel) {
            EXPECT_EQ(left, *afterOwnCancel) << "as after the destination's own cancel";
        }
        afterOwnCancel = left;

        EXPECT_FALSE(QFile::exists(*ResumeState::filePath(transferID())));
        EXPECT_TRUE(ResumeState::listAll().isEmpty()) << "nothing is offered as unfinished";
        EXPECT_TRUE(TransferLeftovers::withoutCheckpoint().isEmpty()) << "no journal of temporary files";

        const TransferAccount sent = source->progress().account();
        const TransferAccount received = destination->progress().account();
        for (const TransferEngine* engine : {source.get(), destination.get()}) {
            EXPECT_TRUE(engine->progress().isCancelled());
            EXPECT_FALSE(engine->progress().error());
        }
        EXPECT_EQ(conflictsOf(received),
                  QStringList({"~/kept/replaced.txt: overwritten", "~/new/same-size.txt: kept", "~/new/renamed.txt: kept",
                               "~/new/edited.txt: kept"}))
            << "newest first, as the clean-up found them";
        EXPECT_EQ(received.filesSkipped, 3) << "counted as kept";
        EXPECT_EQ(sent.withoutEntries(), received.withoutEntries()) << "the same figures on both sides";
        ASSERT_TRUE(sent.entries && received.entries);
        EXPECT_EQ(sent.entries->conflicts, received.entries->conflicts) << "the source learns what stayed";
        EXPECT_EQ(sent.entries->categories, received.entries->categories) << "each category's figures alike";

        // What the cancel removed, the large file's part with it, is not counted moved in either
        // log: the file the transfer replaced stays as moved, the two the person changed as kept.
        const MigrationLog sentLog = logOf(source->progress(), sourceClock);
        const MigrationLog receivedLog = logOf(destination->progress(), destinationClock);
        EXPECT_EQ(movedIn(receivedLog),
                  QStringList({"1 files, 12 bytes moved, 3 kept", "userFiles: 1 files, 12 bytes, partial"}));
        EXPECT_EQ(movedIn(sentLog), movedIn(receivedLog)) << "both logs alike";
        EXPECT_EQ(sentLog.conflictsResolved, receivedLog.conflictsResolved);
    }
}

// After the files landed the person renames one, gives another a second name and moves the
// folder that holds the third; then either side's user cancels in the middle of a large file.
// Each stays where the person left it, under every name it has, and both sides name it kept,
// with why, and count it kept. The file nobody touched goes, and so do the folders the run made
// that are left empty; the folder that was there before stays.
TEST_F(CancelTransfer, AFileRenamedLinkedOrMovedWithItsFolderAfterItLandedIsKeptAndNamedOnBothSides)
{
    const QByteArray big = largeContent(3 * 1'048'576, 'm');
    const auto rename = [this](const char* from, const char* to) {
        const QByteArray target = QFile::encodeName(home.file(to));
        ASSERT_EQ(::rename(QFile::encodeName(home.file(from)).constData(), target.constData()), 0);
    };
    for (const bool onDestination : {true, false}) {
        SCOPED_TRACE(onDestination ? "cancelled on the destination" : "cancelled on the source");
        QDir(home.path()).removeRecursively();
        home.mkdir("Documents");
        const QList<TransferManifest::FileItem> items{
            file("Documents/renamed.txt", "renamed"), file("Documents/linked.txt", "linked"),
            file("Documents/project/moved.txt", "moved"), file("Music/album/untouched.txt", "untouched"),
            file("Downloads/new/big.bin", big)};
        transferCancelled(
            items, QStringLiteral("~/Downloads/new/big.bin"),
            [&] {
                rename("Documents/renamed.txt", "Documents/renamed by me.txt");
                ASSERT_EQ(::link(QFile::encodeName(home.file("Documents/linked.txt")).constData(),
                                 QFile::encodeName(home.file("Documents/linked again.txt")).constData()),
                          0);
                rename("Documents/project", "Documents/my project");
            },
            onDestination);

        EXPECT_EQ(filesBelow(home.path()), (std::map<QString, QByteArray>{{"Documents/linked again.txt", "linked"},
                                                                          {"Documents/linked.txt", "linked"},
                                                                          {"Documents/my project/moved.txt", "moved"},
                                                                          {"Documents/renamed by me.txt", "renamed"}}));
        EXPECT_EQ(foldersBelow(home.path()), QStringList({"Documents", "Documents/my project"}))
            << "the run's empty folders go, the deepest first";

        const QString notThere = QString::fromLatin1(ConflictOutcome::kNotWhereItLanded);
        const QStringList kept{"~/Documents/project/moved.txt: kept (" + notThere + ")",
                               "~/Documents/linked.txt: kept (" + QString::fromLatin1(ConflictOutcome::kHasAnotherName)
                                   + ")",
                               "~/Documents/renamed.txt: kept (" + notThere + ")"};
        const MigrationLog sentLog = logOf(source->progress(), sourceClock);
        const MigrationLog receivedLog = logOf(destination->progress(), destinationClock);
        for (const MigrationLog* log : {&receivedLog, &sentLog}) {
            EXPECT_EQ(keptIn(*log), kept) << "newest first, each with why";
            EXPECT_EQ(movedIn(*log),
                      QStringList({"0 files, 0 bytes moved, 3 kept", "userFiles: 0 files, 0 bytes, partial"}));
            EXPECT_FALSE(log->categoryIssues) << "nothing was left that the cancel meant to remove";
        }
        const TransferAccount sent = source->progress().account();
        const TransferAccount received = destination->progress().account();
        EXPECT_EQ(sent.withoutEntries(), received.withoutEntries());
        ASSERT_TRUE(sent.entries && received.entries);
        EXPECT_EQ(sent.entries->conflicts, received.entries->conflicts) << "the source learns each one, with why";
    }
}

// A cancel into the running user's own home after the desktop settings and the application data
// had finished. The preferences the run held back for their application are taken back out of
// the store, nothing of them put back into the home; the bundle applied at once, its
// application being installed, goes from where it went; the file that belongs to no application
// goes from where it landed. The settings already applied stay, and both sides say so; no issue
// or note names a file or folder that is not there; no folder the run made is left, and those
// that were there before stay.
TEST_F(CancelTransfer, IntoTheRunningUsersHomeWhatTheRunStagedIsTakenBackAndWhatItAppliedIsSaid)
{
    const test::TempDir settingsFolder;
    test::PrivateDconf settings(settingsFolder.path());
    if (!settings.isRunning())
        GTEST_SKIP() << "no settings service can be started here";
    settings.applyToThisProcess();
    const test::TempDir applications;
    applications.write("org.example.Editor.desktop", "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor\n");
    PrefStager stager(PrefStager::stagingRootFor(home.path()), home.path());
    AppInstallWatcher watcher({applications.path()}, false);
    HomebrewWatcher homebrew({sourceFolder.file("no-brew")});
    StagedPrefService service(stager, watcher, homebrew);
    const QByteArray big = largeContent(3 * 1'048'576, 's');
    for (const bool onDestination : {true, false}) {
        SCOPED_TRACE(onDestination ? "cancelled on the destination" : "cancelled on the source");
        QDir(home.path()).removeRecursively();
        home.mkdir(".config");
        home.write("Documents/mine.txt", "mine");
        service.start();
        const QString settingsCategory = QStringLiteral("systemSettings");
        const QString applicationData = QStringLiteral("applicationData");
        const QList<TransferManifest::FileItem> items{
            file(".config/_zuvo_settings/desktop.ini", "[interface]\nclock-format='24h'\n", settingsCategory),
            // Held back until its application is installed.
            file(".config/JetBrains/IntelliJIdea2024.1/options/ide.xml", "<application/>", applicationData),
            // Its application is installed: applied at once.
            file(".local/share/org.example.Editor/state.json", "{}", applicationData),
            // No application's: it stays where it landed.
            file(".config/editor/settings.json", "{}", applicationData), file("Downloads/big.bin", big)};
        transferCancelled(
            items, QStringLiteral("~/Downloads/big.bin"), [] {}, onDestination, [&](TransferEngine& engine) {
                engine.setOnDestinationCategoryFinalized(
                    [&](const QString& categoryID, const QList<TransferManifest::FileItem>& completed) {
                        return service.absorbCompletedFiles(categoryID, completed);
                    });
                engine.setHandOverWithdrawal(
                    [&](const QList<HandedOverFile>& files) { return service.withdrawStaged(files); });
            });

        EXPECT_TRUE(stager.listStaged().isEmpty()) << "nothing waits to be applied later";
        EXPECT_TRUE(service.staged().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(stager.stagingRoot())) << "the store the run made goes with what it held";
        EXPECT_EQ(filesBelow(home.path()), (std::map<QString, QByteArray>{{"Documents/mine.txt", "mine"}}));
        EXPECT_EQ(foldersBelow(home.path()), QStringList({".config", "Documents"}))
            << "the run's folders go; those that were there stay";
        EXPECT_EQ(settings.dconf({"read", "/org/gnome/desktop/interface/clock-format"}), "'24h'\n")
            << "applied before the cancel, which cannot undo it";

        const TransferAccount::Entry applied{"/org/gnome/desktop/", settingsCategory,
                                             QString::fromLatin1(AccountedEntry::kAppliedBeforeCancel)};
        const MigrationLog sentLog = logOf(source->progress(), sourceClock);
        const MigrationLog receivedLog = logOf(destination->progress(), destinationClock);
        for (const MigrationLog* log : {&receivedLog, &sentLog}) {
            EXPECT_EQ(log->notes, QList<TransferAccount::Entry>{applied}) << "what was applied is said";
            EXPECT_FALSE(log->categoryIssues) << "no file is named left that is not there";
            EXPECT_TRUE(log->conflictsResolved.isEmpty());
            EXPECT_EQ(movedIn(*log).first(), "0 files, 0 bytes moved, 0 kept");
        }
    }
}

} // namespace
} // namespace zuvo
