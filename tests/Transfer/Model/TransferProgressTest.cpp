/*
 * Tests TransferProgress against a FakeClock that the test advances by hand, so every time-based
 * figure (speed, time remaining, duration) comes out exact. The fixture builds one clock and one
 * TransferProgress from it, and recordAt steps the clock before each sample. The tests check
 * several things: each setter notifies only on a real change, and appends always notify. The
 * per-file and per-category steps move the right counters. An earlier run's counts can be taken
 * back. The account sums its lists per category. Speed and the estimate come from a sliding window
 * of samples.
 */
#include "Transfer/Model/TransferProgress.h"

#include "support/FakeClock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

class Progress : public ::testing::Test {
protected:
    test::FakeClock clock;
    // The object is built from clock, and members are initialised in declaration order, so clock
    // must stay declared above this line.
    TransferProgress progress{clock};

    // Advances first and records second, so the sample carries the later time. Delays add up:
    // recordAt(2s, …) twice puts samples 2 s and 4 s after the start.
    void recordAt(std::chrono::nanoseconds after, quint64 bytes)
    {
        // Steps the shared clock, which is the one progress reads when it stamps a sample.
        clock.advance(after);
        progress.recordProgress(bytes);
    }
};

// With no samples and no start time there is nothing to measure. Speed is 0, and the estimate and
// duration are empty optionals rather than zeros.
TEST_F(Progress, AFreshObjectHasNothingToReport)
{
    EXPECT_EQ(progress.overallProgress(), 0);
    EXPECT_EQ(progress.speedBytesPerSecond(), 0);
    EXPECT_FALSE(progress.estimatedTimeRemaining());
    EXPECT_FALSE(progress.duration());
    EXPECT_FALSE(progress.error());
    EXPECT_TRUE(progress.categoryProgress().empty());
    EXPECT_TRUE(progress.fileErrors().isEmpty());
}

// Each property: a write of a different value notifies once, a write of the held value not at
// all, and the getter reads back what was written.
TEST_F(Progress, EveryPropertyNotifiesOnlyWhenItsValueChanges)
{
    // Each row carries the property's notify signal as a member pointer for QSignalSpy, a closure
    // that writes the value and one that reads it back.
    struct Case {
        const char* name;
        void (TransferProgress::*signal)();
        std::function<void(TransferProgress&)> write;
        std::function<bool(const TransferProgress&)> holds;
    };
    const QDateTime date(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    const CategoryProgress category{QStringLiteral("userFiles"), QStringLiteral("User Files"), 10, 0, 1, 0,
                                    CategoryProgress::Status::pending};
    const FileError fileError = FileError::make(QStringLiteral("~/a"), QStringLiteral("userFiles"), QStringLiteral("x"), date);
    const ConflictOutcome outcome = ConflictOutcome::make(QStringLiteral("~/a"), QStringLiteral("userFiles"), QStringLiteral("skipped"), date);
// #prop turns the getter's name into the row's label for failure output. [=] copies the value into
// both closures so they outlive the macro's scope.
#define CASE(prop, sig, setter, value)                                                                            \
    Case { #prop, &TransferProgress::sig, [=](TransferProgress& p) { p.setter(value); },                          \
           [=](const TransferProgress& p) { return p.prop() == value; } }
    const std::vector<Case> cases{
        CASE(totalBytes, totalBytesChanged, setTotalBytes, quint64(5)),
        CASE(currentFile, currentFileChanged, setCurrentFile, QStringLiteral("a.txt")),
        CASE(currentFilePath, currentFilePathChanged, setCurrentFilePath, QStringLiteral("~/a.txt")),
        CASE(currentFileIndex, currentFileIndexChanged, setCurrentFileIndex, qint64(3)),
        CASE(currentFileBytesTransferred, currentFileBytesTransferredChanged, setCurrentFileBytesTransferred, quint64(7)),
        CASE(currentFileTotalBytes, currentFileTotalBytesChanged, setCurrentFileTotalBytes, quint64(8)),
        CASE(totalFiles, totalFilesChanged, setTotalFiles, qint64(9)),
        CASE(filesCompleted, filesCompletedChanged, setFilesCompleted, qint64(2)),
        CASE(isTransferring, transferringChanged, setTransferring, true),
        CASE(isComplete, completeChanged, setComplete, true),
        CASE(isPaused, pausedChanged, setPaused, true),
        CASE(isResumable, resumableChanged, setResumable, true),
        CASE(isCancelled, cancelledChanged, setCancelled, true),
        CASE(isVerifying, verifyingChanged, setVerifying, true),
        CASE(startedAt, startedAtChanged, setStartedAt, std::optional<QDateTime>(date)),
        CASE(completedAt, completedAtChanged, setCompletedAt, std::optional<QDateTime>(date)),
        CASE(error, errorChanged, setError, std::optional<QString>(QStringLiteral("Connection lost"))),
        CASE(currentCategoryName, currentCategoryNameChanged, setCurrentCategoryName, QStringLiteral("User Files")),
        CASE(currentCategoryIndex, currentCategoryIndexChanged, setCurrentCategoryIndex, qint64(1)),
        CASE(totalCategories, totalCategoriesChanged, setTotalCategories, qint64(4)),
        CASE(categoryProgress, categoryProgressChanged, setCategoryProgress,
             (TransferProgress::CategoryMap{{category.categoryID, category}})),
        CASE(fileErrors, fileErrorsChanged, setFileErrors, QList<FileError>{fileError}),
        CASE(verificationMismatches, verificationMismatchesChanged, setVerificationMismatches,
             QStringList{QStringLiteral("~/a")}),
        CASE(verificationFilesChecked, verificationFilesCheckedChanged, setVerificationFilesChecked, qint64(6)),
        CASE(verificationFilesSkipped, verificationFilesSkippedChanged, setVerificationFilesSkipped, qint64(1)),
        CASE(iCloudStubsSkipped, iCloudStubsSkippedChanged, setICloudStubsSkipped, qint64(2)),
        CASE(iCloudStubsBytesSkipped, iCloudStubsBytesSkippedChanged, setICloudStubsBytesSkipped, quint64(300)),
        CASE(conflictsResolved, conflictsResolvedChanged, setConflictsResolved, QList<ConflictOutcome>{outcome}),
    };
#undef CASE
    // Each row gets a fresh object, so the first write always starts from the default. Every value
    // in the table differs from its default (non-zero, non-empty or true), which makes that first
    // write a change.
    for (const Case& c : cases) {
        TransferProgress p(clock);
        QSignalSpy spy(&p, c.signal);
        c.write(p);
        EXPECT_EQ(spy.count(), 1) << c.name;
        EXPECT_TRUE(c.holds(p)) << c.name;
        // Writing the same value again must leave the count at 1. Any emission here means the
        // setter skipped its equality check.
        c.write(p);
        EXPECT_EQ(spy.count(), 1) << c.name << " notified for an equal value";
    }
}

// recordProgress takes a running total, not an increment. 10, 10, 20 changes the total twice, so
// the spy sees two notifications.
TEST_F(Progress, RecordingNotifiesOnlyForANewTotal)
{
    QSignalSpy spy(&progress, &TransferProgress::bytesTransferredChanged);
    progress.recordProgress(10);
    progress.recordProgress(10);
    progress.recordProgress(20);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(progress.bytesTransferred(), 20u);
}

// Appends skip the equality check that setters make. Two errors with the same path and time are
// both kept, in order, with different ids, and the same mismatch path added twice gives two
// entries and two notifications.
TEST_F(Progress, AppendsAlwaysNotifyAndKeepEveryEntryInOrder)
{
    QSignalSpy errors(&progress, &TransferProgress::fileErrorsChanged);
    const auto now = clock.now();
    progress.addFileError(FileError::make(QStringLiteral("~/a"), QStringLiteral("userFiles"), QStringLiteral("one"), now));
    progress.addFileError(FileError::make(QStringLiteral("~/a"), QStringLiteral("userFiles"), QStringLiteral("two"), now));
    ASSERT_EQ(progress.fileErrors().size(), 2);
    EXPECT_EQ(progress.fileErrors()[0].error, QStringLiteral("one"));
    EXPECT_EQ(progress.fileErrors()[1].error, QStringLiteral("two"));
    EXPECT_NE(progress.fileErrors()[0].id, progress.fileErrors()[1].id);
    EXPECT_EQ(errors.count(), 2);

    QSignalSpy conflicts(&progress, &TransferProgress::conflictsResolvedChanged);
    progress.addConflictOutcome(ConflictOutcome::make(QStringLiteral("~/a"), QStringLiteral("userFiles"), QStringLiteral("skipped"), now));
    EXPECT_EQ(conflicts.count(), 1);
    QSignalSpy mismatches(&progress, &TransferProgress::verificationMismatchesChanged);
    progress.addVerificationMismatch(QStringLiteral("~/a"));
    progress.addVerificationMismatch(QStringLiteral("~/a"));
    EXPECT_EQ(mismatches.count(), 2);
    EXPECT_EQ(progress.verificationMismatches().size(), 2);
}

// updateCategory only edits an entry that already exists. For an unknown id it returns false, adds
// nothing and stays silent.
TEST_F(Progress, CategoryEntriesChangeInPlaceAndAreNeverCreated)
{
    progress.setCategoryProgress({{QStringLiteral("userFiles"),
                                   CategoryProgress{QStringLiteral("userFiles"), QStringLiteral("User Files"), 100, 0,
                                                    2, 0, CategoryProgress::Status::pending}}});
    QSignalSpy spy(&progress, &TransferProgress::categoryProgressChanged);

    EXPECT_FALSE(progress.updateCategory(QStringLiteral("keychain"), [](CategoryProgress& c) { c.bytesTransferred = 1; }));
    EXPECT_EQ(progress.categoryProgress().count(QStringLiteral("keychain")), 0u);
    EXPECT_EQ(spy.count(), 0);

    // Returns true and notifies once, because the closure changed the entry.
    EXPECT_TRUE(progress.updateCategory(QStringLiteral("userFiles"), [](CategoryProgress& c) {
        c.status = CategoryProgress::Status::inProgress;
        c.bytesTransferred += 40;
    }));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(progress.categoryProgress().at(QStringLiteral("userFiles")).bytesTransferred, 40u);

    // This closure sets a status the entry already has, so the entry is unchanged and no
    // notification follows.
    progress.updateCategory(QStringLiteral("userFiles"), [](CategoryProgress& c) { c.status = CategoryProgress::Status::inProgress; });
    EXPECT_EQ(spy.count(), 1);
}

// Traces how each step spreads its bytes. The two addFileBytes calls (10 + 20) plus the 5 for
// "unknown" give the current file 35 and the transfer 35. countEarlierBytes adds 50 to the
// transfer (85) and the category (80) but not to the current file. The category entry gets 10 + 20
// + 50 = 80, since the 5 for "unknown" has no entry to land in.
TEST_F(Progress, TheStepsOfARunMoveEveryCountThatBelongsToThem)
{
    const CategoryProgress files{QStringLiteral("userFiles"), QStringLiteral("User Files"), 100, 0, 3, 0,
                                 CategoryProgress::Status::pending};
    progress.setCategoryProgress({{files.categoryID, files}});
    progress.setTransferring(true);
    progress.setVerifying(true);

    progress.startCategory(QStringLiteral("userFiles"));
    // The file name is taken from the last part of the path. The index and the size (30) are
    // stored as given.
    progress.startFile(QStringLiteral("~/Documents/a.txt"), 4, 30);
    progress.addFileBytes(QStringLiteral("userFiles"), 10);
    progress.addFileBytes(QStringLiteral("userFiles"), 20);
    progress.countCompletedFile(QStringLiteral("userFiles"));
    progress.countEarlierBytes(QStringLiteral("userFiles"), 50);
    // Another category's counts go to no entry; none is made for it.
    progress.addFileBytes(QStringLiteral("unknown"), 5);
    // startCategory still sets the current category name when no entry exists. This is why the
    // name reads "unknown" at the end.
    progress.startCategory(QStringLiteral("unknown"));

    EXPECT_EQ(progress.currentFile(), QStringLiteral("a.txt"));
    EXPECT_EQ(progress.currentFilePath(), QStringLiteral("~/Documents/a.txt"));
    EXPECT_EQ(progress.currentFileIndex(), 4);
    EXPECT_EQ(progress.currentFileTotalBytes(), 30u);
    EXPECT_EQ(progress.currentFileBytesTransferred(), 35u);
    EXPECT_EQ(progress.bytesTransferred(), 85u);
    EXPECT_EQ(progress.filesCompleted(), 1);
    EXPECT_EQ(progress.currentCategoryName(), QStringLiteral("unknown"));
    EXPECT_EQ(progress.categoryProgress().size(), 1u);
    const CategoryProgress& entry = progress.categoryProgress().at("userFiles");
    EXPECT_EQ(entry.bytesTransferred, 80u);
    EXPECT_EQ(entry.filesCompleted, 1);
    EXPECT_EQ(entry.status, CategoryProgress::Status::inProgress);

    // completeCategory marks the entry completed. endRun clears both the transferring and
    // verifying flags that were set at the start.
    progress.completeCategory(QStringLiteral("userFiles"));
    progress.endRun();
    EXPECT_EQ(progress.categoryProgress().at("userFiles").status, CategoryProgress::Status::completed);
    EXPECT_FALSE(progress.isTransferring());
    EXPECT_FALSE(progress.isVerifying());
}

// What an earlier run moved and was counted goes again when that run's file comes again: its
// bytes and files leave the transfer's and the category's counts, never below nothing, and the
// speed measured from the bytes moved meanwhile stays as it was.
TEST_F(Progress, WhatAnEarlierRunMovedCanBeTakenBackWithoutDisturbingTheSpeed)
{
    // Trace: 300 and then 200 earlier bytes put the transfer and the category at 500. The recorded
    // totals 700 and 900 then raise the transfer to 900. Taking back 300 bytes and 1 file gives
    // 600 for the transfer, 200 for the category and 0 files in both.
    const CategoryProgress files{QStringLiteral("userFiles"), QStringLiteral("User Files"), 1000, 0, 3, 0,
                                 CategoryProgress::Status::pending};
    progress.setCategoryProgress({{files.categoryID, files}});
    progress.setFilesCompleted(1);
    progress.countEarlierBytes(QStringLiteral("userFiles"), 300);
    progress.updateCategory(QStringLiteral("userFiles"), [](CategoryProgress& entry) { entry.filesCompleted = 1; });
    progress.countEarlierBytes(QStringLiteral("userFiles"), 200);
    recordAt(2s, 700);
    recordAt(2s, 900);
    // Keeps the speed from before the take-back. Uncounting must change the totals without adding
    // a sample that would shift this figure.
    const double speed = progress.speedBytesPerSecond();

    progress.uncountEarlier(QStringLiteral("userFiles"), 300, 1);
    EXPECT_EQ(progress.bytesTransferred(), 600u);
    EXPECT_EQ(progress.filesCompleted(), 0);
    EXPECT_EQ(progress.categoryProgress().at("userFiles").bytesTransferred, 200u);
    EXPECT_EQ(progress.categoryProgress().at("userFiles").filesCompleted, 0);
    EXPECT_DOUBLE_EQ(progress.speedBytesPerSecond(), speed);

    // Asking for 5000 back from 600 stops at zero instead of wrapping the unsigned counters.
    progress.uncountEarlier(QStringLiteral("userFiles"), 5000, 1);
    EXPECT_EQ(progress.bytesTransferred(), 0u);
    EXPECT_EQ(progress.filesCompleted(), 0);
    EXPECT_EQ(progress.categoryProgress().at("userFiles").bytesTransferred, 0u);
}

// The account names every entry with its category and counts each list by its length: a file
// not moved leaves the totals it was meant for, a file kept because it existed is skipped and
// one replaced was written, and each category has the figures of its own entries.
TEST_F(Progress, TheAccountCountsEachListAndEachCategoryByItsEntries)
{
    // Trace: one not-moved file and its 30 bytes leave the totals, taking files from 5 to 4, bytes
    // from 110 to 80 and userFiles from 4 to 3. systemSettings keeps its total of 1. Of the two
    // conflict outcomes only kSkipped counts as skipped, so filesSkipped is 1 while
    // conflictsResolved is 2.
    const QString files = QStringLiteral("userFiles");
    const QString settings = QStringLiteral("systemSettings");
    progress.setCategoryProgress(
        {{files, CategoryProgress{files, QStringLiteral("User Files"), 100, 0, 4, 0, CategoryProgress::Status::pending}},
         {settings, CategoryProgress{settings, QStringLiteral("System Settings"), 10, 0, 1, 0,
                                     CategoryProgress::Status::pending}}});
    progress.setTotalFiles(5);
    progress.setTotalBytes(110);
    const QDateTime now = clock.now();
    progress.addNotMoved({QStringLiteral("~/gone.txt"), files, QStringLiteral("No longer on the source")}, 30);
    progress.addNotMoved({QStringLiteral("~/link"), files, QStringLiteral("Symbolic link")});
    progress.addNotMoved({QStringLiteral("/org/gnome/desktop/lockdown/"), settings, QStringLiteral("Kept back")});
    progress.addFileError(FileError::make(QStringLiteral("~/bad"), files, QStringLiteral("Permission denied"), now));
    progress.addConflictOutcome(ConflictOutcome::make(QStringLiteral("~/kept"), files, ConflictOutcome::kSkipped, now));
    progress.addConflictOutcome(
        ConflictOutcome::make(QStringLiteral("~/replaced"), files, ConflictOutcome::kOverwritten, now));
    progress.countCompletedFile(files);
    progress.addVerificationMismatch(QStringLiteral("~/replaced"));

    EXPECT_EQ(progress.totalFiles(), 4) << "a listed file not moved was not meant to move";
    EXPECT_EQ(progress.totalBytes(), 80u);
    EXPECT_EQ(progress.categoryProgress().at(files).totalFiles, 3);
    // The account is built from this side's lists. Each count is the length of its list, and the
    // entries repeat those lists per category.
    const TransferAccount account = progress.ownAccount();
    EXPECT_EQ(account.notMoved, 3);
    EXPECT_EQ(account.filesFailed, 1);
    EXPECT_EQ(account.filesSkipped, 1) << "only the file kept";
    EXPECT_EQ(account.conflictsResolved, 2);
    ASSERT_TRUE(account.entries);
    const TransferAccount::Entries& entries = *account.entries;
    EXPECT_EQ(entries.notMoved.size(), 3);
    EXPECT_EQ(entries.fileIssues, (QList<TransferAccount::Entry>{{QStringLiteral("~/bad"), files,
                                                                  QStringLiteral("Permission denied")}}));
    EXPECT_EQ(entries.conflicts.size(), 2);
    EXPECT_EQ(entries.verificationMismatches, QStringList{QStringLiteral("~/replaced")});
    ASSERT_EQ(entries.categories.size(), 2);
    // userFiles holds two not-moved files, the failure, the kept file and the completed file.
    // systemSettings holds only its one not-moved folder.
    for (const TransferAccount::CategoryFigures& figures : entries.categories) {
        SCOPED_TRACE(figures.categoryID.toStdString());
        const bool userFiles = figures.categoryID == files;
        EXPECT_EQ(figures.notMoved, userFiles ? 2 : 1);
        EXPECT_EQ(figures.filesFailed, userFiles ? 1 : 0);
        EXPECT_EQ(figures.filesSkipped, userFiles ? 1 : 0);
        EXPECT_EQ(figures.filesCompleted, userFiles ? 1 : 0);
        EXPECT_EQ(figures.totalFiles, userFiles ? 3 : 1);
    }

    // An account agreed with entries is the account; one without takes this side's lists.
    TransferAccount agreed = account;
    // Clearing the issues and zeroing filesFailed makes the agreed account differ from ownAccount.
    // The next check can then tell which one account() returns.
    agreed.entries->fileIssues.clear();
    agreed.filesFailed = 0;
    progress.setAgreedAccount(agreed);
    EXPECT_EQ(progress.account(), agreed);
    // Without entries, the agreed account gives way to this side. filesFailed reads 1 instead of
    // the agreed 0, and the entries are those of ownAccount.
    progress.setAgreedAccount(agreed.withoutEntries());
    EXPECT_EQ(progress.account().filesFailed, 1);
    EXPECT_EQ(progress.account().entries, account.entries);
}

// A file placed beside another names where it landed; one that failed or was not moved names no
// place, in the account this side tells and in one agreed without the shared places.
TEST_F(Progress, AFileBesideAnotherThatDidNotLandNamesNoPlace)
{
    const QString files = QStringLiteral("userFiles");
    // Builds a planned place whose placedAs is the path plus a " (from Documents)" suffix, so each
    // place can be told apart in the account.
    const auto beside = [&](const char* path) {
        const QString relative = QString::fromLatin1(path);
        return SharedPlace{relative, files, relative, relative + QStringLiteral(" (from Documents)"), std::nullopt};
    };
    progress.setSharedPlaces({beside("~/Documents/landed"), beside("~/Documents/failed"), beside("~/Documents/gone")});
    progress.addFileError(FileError::make(QStringLiteral("~/Documents/failed"), files,
                                          QStringLiteral("Every name beside it that it may take is taken here"),
                                          clock.now()));
    progress.addNotMoved({QStringLiteral("~/Documents/gone"), files, QStringLiteral("No longer on the source")});

    // value_or yields an empty Entries, so an account without entries gives an empty list here
    // instead of failing.
    const auto placesOf = [](const TransferAccount& account) {
        QStringList places;
        for (const SharedPlace& shared : account.entries.value_or(TransferAccount::Entries()).sharedPlaces)
            places.append(shared.placedAs);
        return places;
    };
    // The order follows setSharedPlaces. Only the file that landed keeps its placedAs; the failed
    // file and the one not moved report an empty string.
    const QStringList told{"~/Documents/landed (from Documents)", QString(), QString()};
    EXPECT_EQ(placesOf(progress.ownAccount()), told);
    TransferAccount agreed = progress.ownAccount();
    // With its places removed, the agreed account still reports the same list. account() fills in
    // places from this side and blanks the ones that did not land.
    agreed.entries->sharedPlaces.clear();
    progress.setAgreedAccount(agreed);
    EXPECT_EQ(placesOf(progress.account()), told);
    // Blanking affects only what the account reports; sharedPlaces() still holds every planned
    // name.
    EXPECT_EQ(progress.sharedPlaces().at(1).placedAs, "~/Documents/failed (from Documents)")
        << "the plan itself keeps the name";
}

// The result is plain division of transferred by total: 50/200 = 0.25 and 300/200 = 1.5, with no
// cap at 1.
TEST_F(Progress, OverallProgressIsNotClamped)
{
    progress.setTotalBytes(200);
    progress.recordProgress(50);
    EXPECT_DOUBLE_EQ(progress.overallProgress(), 0.25);
    progress.recordProgress(300);
    EXPECT_DOUBLE_EQ(progress.overallProgress(), 1.5);
}

// Samples land at 0, 2, 10, 30 and 35 s. Speed is measured from the oldest sample within 30 s of
// now to the newest. At 10 s: (10e6 − 0)/10 = 1e6, and the estimate is (100e6 − 10e6)/1e6 = 90 s.
TEST_F(Progress, SpeedAndTimeRemaining)
{
    progress.setTotalBytes(100'000'000);

    progress.recordProgress(0);
    EXPECT_EQ(progress.speedBytesPerSecond(), 0) << "one sample gives no speed";
    EXPECT_FALSE(progress.estimatedTimeRemaining());

    recordAt(2s, 2'000'000);
    EXPECT_DOUBLE_EQ(progress.speedBytesPerSecond(), 1'000'000);
    EXPECT_FALSE(progress.estimatedTimeRemaining()) << "samples span only 2 s";

    recordAt(8s, 10'000'000);
    EXPECT_DOUBLE_EQ(progress.speedBytesPerSecond(), 1'000'000);
    ASSERT_TRUE(progress.estimatedTimeRemaining()) << "the rate is known after a few seconds";
    EXPECT_DOUBLE_EQ(*progress.estimatedTimeRemaining(), 90.0);

    // At 30 s the sample at 0 s is exactly 30 s old and still counts: 30e6/30 = 1e6, leaving
    // (100e6 − 30e6)/1e6 = 70 s.
    recordAt(20s, 30'000'000);
    EXPECT_DOUBLE_EQ(progress.speedBytesPerSecond(), 1'000'000);
    ASSERT_TRUE(progress.estimatedTimeRemaining());
    EXPECT_DOUBLE_EQ(*progress.estimatedTimeRemaining(), 70.0);

    // Only the last 30 seconds count: the sample at 0 s drops out of the window.
    recordAt(5s, 40'000'000);
    // At 35 s the window starts at 5 s, so the 0 s and 2 s samples drop out. The 10 s sample
    // (10e6) is now the oldest: (40e6 − 10e6)/(35 − 10).
    EXPECT_DOUBLE_EQ(progress.speedBytesPerSecond(), 30'000'000.0 / 25.0);

    // Nothing recorded for a while: no two samples are left in the window.
    clock.advance(40s);
    // The window is measured from the clock's current time, not from the last sample. At 75 s it
    // reaches back only to 45 s, and the newest sample is at 35 s.
    EXPECT_EQ(progress.speedBytesPerSecond(), 0);
    EXPECT_FALSE(progress.estimatedTimeRemaining());
}

TEST_F(Progress, SpeedCases)
{
    // Each row runs on its own clock and object, so samples from one case cannot fall into
    // another's window.
    struct Case {
        const char* name;
        std::vector<std::pair<std::chrono::seconds, quint64>> samples; // delay before, total
        double speed;
    };
    const std::vector<Case> cases{
        {"a decreasing count gives 0", {{0s, 5000}, {10s, 1000}}, 0},
        {"two samples at the same time give 0", {{0s, 0}, {0s, 1000}}, 0},
        {"the newest two of many", {{0s, 0}, {40s, 1000}, {10s, 2000}}, 100},
    };
    for (const Case& c : cases) {
        test::FakeClock caseClock;
        TransferProgress p(caseClock);
        for (const auto& [delay, bytes] : c.samples) {
            caseClock.advance(delay);
            p.recordProgress(bytes);
        }
        EXPECT_DOUBLE_EQ(p.speedBytesPerSecond(), c.speed) << c.name;
    }
}

// The estimate needs the history to span 5 s, so it shows whether the oldest sample survived.
TEST_F(Progress, RecordingDropsSamplesOlderThanSixtySeconds)
{
    struct Case {
        const char* name;
        std::chrono::seconds lastAt;
        bool hasEstimate;
    };
    // Samples come at 0 and 58 s and then at lastAt. Recording prunes anything more than 60 s old.
    // At 60 s the 0 s sample survives, so the history spans 60 s and an estimate exists. At 61 s
    // it is dropped, leaving 58 to 61 s, only 3 s, which is too short for an estimate.
    for (const Case& c : {Case{"a sample exactly 60 s old stays", 60s, true},
                          Case{"a sample 61 s old is dropped", 61s, false}}) {
        test::FakeClock caseClock;
        TransferProgress p(caseClock);
        p.setTotalBytes(1'000'000);
        p.recordProgress(0);
        caseClock.advance(58s);
        p.recordProgress(5800);
        caseClock.advance(c.lastAt - 58s);
        p.recordProgress(6100);
        // Either way the two newest samples are within 30 s, so a speed is still measured.
        EXPECT_GT(p.speedBytesPerSecond(), 0) << c.name;
        EXPECT_EQ(p.estimatedTimeRemaining().has_value(), c.hasEstimate) << c.name;
    }
}

// Speed is 3000/30 = 100, but no bytes remain once the total is reached, so no estimate is given.
TEST_F(Progress, NoEstimateOnceTheTotalIsReached)
{
    progress.setTotalBytes(3000);
    progress.recordProgress(0);
    recordAt(30s, 3000);
    EXPECT_GT(progress.speedBytesPerSecond(), 0);
    EXPECT_FALSE(progress.estimatedTimeRemaining());
}

// Until completedAt is set, duration runs from startedAt to the clock's current time. Once it is
// set, duration is fixed at completedAt − startedAt (10 s), however far the clock moves.
TEST_F(Progress, DurationRunsUntilCompletion)
{
    progress.setStartedAt(clock.now());
    clock.advance(5s);
    EXPECT_DOUBLE_EQ(*progress.duration(), 5.0);
    clock.advance(5s);
    EXPECT_DOUBLE_EQ(*progress.duration(), 10.0);
    progress.setCompletedAt(clock.now());
    clock.advance(100s);
    EXPECT_DOUBLE_EQ(*progress.duration(), 10.0);
}

} // namespace
} // namespace zuvo
