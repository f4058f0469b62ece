#pragma once

#include "Platform/Clock.h"
#include "Platform/InsertionOrderedMap.h"
#include "Transfer/Model/CategoryProgress.h"
#include "Transfer/Model/ConflictOutcome.h"
#include "Transfer/Model/FileError.h"
#include "Transfer/Wire/ConflictPolicy.h"
#include "Transfer/Wire/SharedPlace.h"
#include "Transfer/Wire/TransferAccount.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <optional>
#include <utility>

namespace zuvo {

// The observable progress of one transfer as one side sees it, read by the screens, the
// migration log and the managed coordinator. Lives on the main thread. Every property has a
// change signal that fires only when a write changes the value; appending to a list always
// changes it.
//
// Besides the plain fields it keeps the byte counts of the last 60 seconds, from which it
// derives the current speed and the time remaining, on the clock it was given.
class TransferProgress : public QObject {
    Q_OBJECT
    Q_PROPERTY(quint64 totalBytes READ totalBytes WRITE setTotalBytes NOTIFY totalBytesChanged)
    Q_PROPERTY(quint64 bytesTransferred READ bytesTransferred NOTIFY bytesTransferredChanged)
    Q_PROPERTY(QString currentFile READ currentFile WRITE setCurrentFile NOTIFY currentFileChanged)
    Q_PROPERTY(QString currentFilePath READ currentFilePath WRITE setCurrentFilePath NOTIFY currentFilePathChanged)
    Q_PROPERTY(qint64 currentFileIndex READ currentFileIndex WRITE setCurrentFileIndex NOTIFY currentFileIndexChanged)
    Q_PROPERTY(quint64 currentFileBytesTransferred READ currentFileBytesTransferred WRITE
                   setCurrentFileBytesTransferred NOTIFY currentFileBytesTransferredChanged)
    Q_PROPERTY(quint64 currentFileTotalBytes READ currentFileTotalBytes WRITE setCurrentFileTotalBytes NOTIFY
                   currentFileTotalBytesChanged)
    Q_PROPERTY(qint64 totalFiles READ totalFiles WRITE setTotalFiles NOTIFY totalFilesChanged)
    Q_PROPERTY(qint64 filesCompleted READ filesCompleted WRITE setFilesCompleted NOTIFY filesCompletedChanged)
    Q_PROPERTY(bool isTransferring READ isTransferring WRITE setTransferring NOTIFY transferringChanged)
    Q_PROPERTY(bool isComplete READ isComplete WRITE setComplete NOTIFY completeChanged)
    Q_PROPERTY(bool isPaused READ isPaused WRITE setPaused NOTIFY pausedChanged)
    Q_PROPERTY(bool isResumable READ isResumable WRITE setResumable NOTIFY resumableChanged)
    Q_PROPERTY(bool isOutOfSpace READ isOutOfSpace WRITE setOutOfSpace NOTIFY outOfSpaceChanged)
    Q_PROPERTY(bool isRefused READ isRefused WRITE setRefused NOTIFY refusedChanged)
    Q_PROPERTY(bool isCancelled READ isCancelled WRITE setCancelled NOTIFY cancelledChanged)
    Q_PROPERTY(bool isVerifying READ isVerifying WRITE setVerifying NOTIFY verifyingChanged)
    Q_PROPERTY(QString currentCategoryName READ currentCategoryName WRITE setCurrentCategoryName NOTIFY
                   currentCategoryNameChanged)
    Q_PROPERTY(qint64 currentCategoryIndex READ currentCategoryIndex WRITE setCurrentCategoryIndex NOTIFY
                   currentCategoryIndexChanged)
    Q_PROPERTY(qint64 totalCategories READ totalCategories WRITE setTotalCategories NOTIFY totalCategoriesChanged)
    Q_PROPERTY(qint64 verificationFilesChecked READ verificationFilesChecked WRITE setVerificationFilesChecked NOTIFY
                   verificationFilesCheckedChanged)
    Q_PROPERTY(qint64 verificationFilesSkipped READ verificationFilesSkipped WRITE setVerificationFilesSkipped NOTIFY
                   verificationFilesSkippedChanged)
    Q_PROPERTY(qint64 mismatchCount READ mismatchCount WRITE setMismatchCount NOTIFY mismatchCountChanged)
    Q_PROPERTY(qint64 iCloudStubsSkipped READ iCloudStubsSkipped WRITE setICloudStubsSkipped NOTIFY
                   iCloudStubsSkippedChanged)
    Q_PROPERTY(quint64 iCloudStubsBytesSkipped READ iCloudStubsBytesSkipped WRITE setICloudStubsBytesSkipped NOTIFY
                   iCloudStubsBytesSkippedChanged)

public:
    // In the order the categories were laid out, so that whatever lists them is reproducible.
    using CategoryMap = InsertionOrderedMap<QString, CategoryProgress>;

    explicit TransferProgress(Clock& clock = Clock::system(), QObject* parent = nullptr);

    quint64 totalBytes() const { return m_totalBytes; }
    void setTotalBytes(quint64 value);

    // Cumulative payload bytes of this transfer; written only through recordProgress().
    quint64 bytesTransferred() const { return m_bytesTransferred; }

    // The last path component of the file in flight, and its relative path.
    const QString& currentFile() const { return m_currentFile; }
    void setCurrentFile(const QString& value);
    const QString& currentFilePath() const { return m_currentFilePath; }
    void setCurrentFilePath(const QString& value);
    // The file's index in the manifest's items.
    qint64 currentFileIndex() const { return m_currentFileIndex; }
    void setCurrentFileIndex(qint64 value);
    quint64 currentFileBytesTransferred() const { return m_currentFileBytesTransferred; }
    void setCurrentFileBytesTransferred(quint64 value);
    quint64 currentFileTotalBytes() const { return m_currentFileTotalBytes; }
    void setCurrentFileTotalBytes(quint64 value);

    qint64 totalFiles() const { return m_totalFiles; }
    void setTotalFiles(qint64 value);
    qint64 filesCompleted() const { return m_filesCompleted; }
    void setFilesCompleted(qint64 value);

    bool isTransferring() const { return m_isTransferring; }
    void setTransferring(bool value);
    bool isComplete() const { return m_isComplete; }
    void setComplete(bool value);
    bool isPaused() const { return m_isPaused; }
    void setPaused(bool value);
    // The connection was lost: the run is over, and a later transfer resumes from the
    // destination's checkpoint.
    bool isResumable() const { return m_isResumable; }
    void setResumable(bool value);
    // A file system of the destination had no room: the run is over, and error() names the
    // folder and the room that was missing.
    bool isOutOfSpace() const { return m_isOutOfSpace; }
    void setOutOfSpace(bool value);
    // One computer refused what the other sent (a record too large to accept, or the transfer
    // itself): the run is over, and error() says what was refused.
    bool isRefused() const { return m_isRefused; }
    void setRefused(bool value);
    bool isCancelled() const { return m_isCancelled; }
    void setCancelled(bool value);
    bool isVerifying() const { return m_isVerifying; }
    void setVerifying(bool value);

    // Set by whoever started the engine as it starts, then by the run: its start as the
    // manifest goes or arrives, and, when the connection was lost, its end at the other side's
    // last frame.
    const std::optional<QDateTime>& startedAt() const { return m_startedAt; }
    void setStartedAt(const std::optional<QDateTime>& value);
    const std::optional<QDateTime>& completedAt() const { return m_completedAt; }
    void setCompletedAt(const std::optional<QDateTime>& value);

    // The text of the error that ended the transfer.
    const std::optional<QString>& error() const { return m_error; }
    void setError(const std::optional<QString>& value);

    const QString& currentCategoryName() const { return m_currentCategoryName; }
    void setCurrentCategoryName(const QString& value);
    // 0-based position in the manifest's category order.
    qint64 currentCategoryIndex() const { return m_currentCategoryIndex; }
    void setCurrentCategoryIndex(qint64 value);
    qint64 totalCategories() const { return m_totalCategories; }
    void setTotalCategories(qint64 value);

    // One entry per category of the manifest, by category identifier.
    const CategoryMap& categoryProgress() const { return m_categoryProgress; }
    void setCategoryProgress(CategoryMap value);
    // Changes the entry of `categoryID` through `change(CategoryProgress&)`, only when the
    // entry exists; a missing entry is never created. True when the entry exists.
    template<typename Change>
    bool updateCategory(const QString& categoryID, Change&& change);
    // A category's files start: it is the current category, shown by the name of its entry (its
    // identifier when it has none), and its entry is in progress.
    void startCategory(const QString& categoryID);
    // A category's files are done, whatever became of each; its entry is completed.
    void completeCategory(const QString& categoryID);
    // The category failed as a whole (its files would not fit); nothing when it is not laid out.
    void failCategory(const QString& categoryID);

    // The files that failed, each one of the files the transfer was meant to move.
    const QList<FileError>& fileErrors() const { return m_fileErrors; }
    void setFileErrors(QList<FileError> value);
    // Appends one error; no cap, no de-duplication.
    void addFileError(FileError error);

    // What of a category did not come out as it should although its files landed, each with
    // what the user can do; no failure of a file.
    const QList<TransferAccount::Entry>& categoryIssues() const { return m_categoryIssues; }
    void setCategoryIssues(QList<TransferAccount::Entry> value);
    void addCategoryIssue(TransferAccount::Entry issue);
    // What is only worth knowing (an application not installed here); neither a failure nor an
    // issue.
    const QList<TransferAccount::Entry>& notes() const { return m_notes; }
    void setNotes(QList<TransferAccount::Entry> value);
    void addNote(TransferAccount::Entry note);

    // Destination: the files whose place another file of the transfer takes, each landing beside
    // it, in path order.
    const QList<SharedPlace>& sharedPlaces() const { return m_sharedPlaces; }
    void setSharedPlaces(const QList<SharedPlace>& value);
    // The file of `relativePath`, placed beside another, landed at `placedAs` (as the
    // destination names it) instead; nothing when it is not among the shared places.
    void notePlacedBeside(const QString& relativePath, const QString& placedAs);

    // The entries not moved on purpose, in the order they were told: no file to move, or gone
    // or unreadable when their turn came. They are no failures.
    const QList<TransferAccount::Entry>& notMoved() const { return m_notMoved; }
    void setNotMoved(QList<TransferAccount::Entry> value);
    // Appends one. A file of the manifest, given with its size, leaves the totals of the
    // transfer and of its category: they count what was meant to move.
    void addNotMoved(TransferAccount::Entry entry, std::optional<quint64> listedSize = std::nullopt);

    // Relative paths whose hash on the destination differed.
    const QStringList& verificationMismatches() const { return m_verificationMismatches; }
    void setVerificationMismatches(const QStringList& value);
    void addVerificationMismatch(const QString& relativePath);
    qint64 verificationFilesChecked() const { return m_verificationFilesChecked; }
    void setVerificationFilesChecked(qint64 value);
    qint64 verificationFilesSkipped() const { return m_verificationFilesSkipped; }
    void setVerificationFilesSkipped(qint64 value);
    // Destination: how many files the source's verification found different, as the source
    // reported it when it ended the transfer.
    qint64 mismatchCount() const { return m_mismatchCount; }
    void setMismatchCount(qint64 value);

    qint64 iCloudStubsSkipped() const { return m_iCloudStubsSkipped; }
    void setICloudStubsSkipped(qint64 value);
    quint64 iCloudStubsBytesSkipped() const { return m_iCloudStubsBytesSkipped; }
    void setICloudStubsBytesSkipped(quint64 value);

    // The conflict policy that decided about the files the destination already had: the
    // destination's own, or as it told the source; nothing when an earlier destination told none.
    const std::optional<ConflictPolicy>& appliedConflictPolicy() const { return m_appliedConflictPolicy; }
    void setAppliedConflictPolicy(const std::optional<ConflictPolicy>& value);

    // Files the destination did not write because of the conflict policy.
    const QList<ConflictOutcome>& conflictsResolved() const { return m_conflictsResolved; }
    void setConflictsResolved(QList<ConflictOutcome> value);
    void addConflictOutcome(ConflictOutcome outcome);

    // The account both sides settled at the end of the transfer; none until then, or when the
    // peer does not settle one.
    const std::optional<TransferAccount>& agreedAccount() const { return m_agreedAccount; }
    void setAgreedAccount(const std::optional<TransferAccount>& value);
    // This side's own figures as an account (no host names, no link): the files and bytes that
    // moved, the files kept because they existed already or were cloud placeholders, the files
    // that failed, the entries not moved, and the run's start and completion (now while it
    // runs); with its entries, each category's figures and the lists of this side.
    TransferAccount ownAccount() const;
    // The agreed account, or this side's own without one. An account agreed without entries
    // (an earlier peer's) takes this side's, and counts the file issues and the entries not
    // moved by them: each count is its list's length. One agreed by a peer that does not tell
    // category issues and notes, or files placed beside another, takes this side's.
    TransferAccount account() const;

    // Records the transfer's new cumulative byte total (not an increment) for the speed.
    void recordProgress(quint64 bytes);

    // The run ended, however it ended: nothing is in flight any more, so neither the transfer
    // nor the verification shows as running.
    void endRun();

    // A file is now in flight: its last path component, its relative path, its index in the
    // manifest's items and its size, none of its bytes moved yet.
    void startFile(const QString& relativePath, qint64 index, quint64 totalBytes);
    // `count` more bytes of the file in flight moved: the file's count, the transfer's total
    // (with a speed sample) and the category's count rise.
    void addFileBytes(const QString& categoryID, quint64 count);
    // One more file of the category is complete; its bytes were counted as they moved.
    void countCompletedFile(const QString& categoryID);
    // What an earlier run moved of a file it left part-received: the transfer's and the
    // category's bytes count it.
    void countEarlierBytes(const QString& categoryID, quint64 count);
    // What an earlier run moved, counted as this transfer's, goes after all: a file it completed
    // is sent again, or what it received of one starts again. The transfer's and the category's
    // bytes lose `count`, and the files complete `files`; the speed is not disturbed.
    void uncountEarlier(const QString& categoryID, quint64 count, qint64 files);

    // 0 without a total; not clamped above 1.
    double overallProgress() const;
    // Bytes per second over the samples of the last 30 seconds; never negative.
    double speedBytesPerSecond() const;
    // Seconds until the total is reached at the current speed; nothing while the samples span
    // less than 5 seconds, without speed, or when the total is reached.
    std::optional<double> estimatedTimeRemaining() const;
    // Seconds from the start to completion, or to now while running; nothing before a start.
    std::optional<double> duration() const;

Q_SIGNALS:
    void totalBytesChanged();
    void bytesTransferredChanged();
    void currentFileChanged();
    void currentFilePathChanged();
    void currentFileIndexChanged();
    void currentFileBytesTransferredChanged();
    void currentFileTotalBytesChanged();
    void totalFilesChanged();
    void filesCompletedChanged();
    void transferringChanged();
    void completeChanged();
    void pausedChanged();
    void resumableChanged();
    void outOfSpaceChanged();
    void refusedChanged();
    void cancelledChanged();
    void verifyingChanged();
    void startedAtChanged();
    void completedAtChanged();
    void errorChanged();
    void currentCategoryNameChanged();
    void currentCategoryIndexChanged();
    void totalCategoriesChanged();
    void categoryProgressChanged();
    void fileErrorsChanged();
    void categoryIssuesChanged();
    void notesChanged();
    void sharedPlacesChanged();
    void notMovedChanged();
    void verificationMismatchesChanged();
    void verificationFilesCheckedChanged();
    void verificationFilesSkippedChanged();
    void mismatchCountChanged();
    void iCloudStubsSkippedChanged();
    void iCloudStubsBytesSkippedChanged();
    void appliedConflictPolicyChanged();
    void conflictsResolvedChanged();
    void agreedAccountChanged();

private:
    struct Sample {
        std::chrono::nanoseconds time;
        quint64 bytes;
    };

    bool hasReliableSpeedSample() const;
    TransferAccount::Entries ownEntries() const;
    // The shared places as the accounts tell them: a file that failed or was not moved names no
    // place where it landed.
    QList<SharedPlace> sharedPlacesTold() const;

    Clock& m_clock;
    quint64 m_totalBytes = 0;
    quint64 m_bytesTransferred = 0;
    QString m_currentFile;
    QString m_currentFilePath;
    qint64 m_currentFileIndex = 0;
    quint64 m_currentFileBytesTransferred = 0;
    quint64 m_currentFileTotalBytes = 0;
    qint64 m_totalFiles = 0;
    qint64 m_filesCompleted = 0;
    bool m_isTransferring = false;
    bool m_isComplete = false;
    bool m_isPaused = false;
    bool m_isResumable = false;
    bool m_isOutOfSpace = false;
    bool m_isRefused = false;
    bool m_isCancelled = false;
    bool m_isVerifying = false;
    std::optional<QDateTime> m_startedAt;
    std::optional<QDateTime> m_completedAt;
    std::optional<QString> m_error;
    QString m_currentCategoryName;
    qint64 m_currentCategoryIndex = 0;
    qint64 m_totalCategories = 0;
    CategoryMap m_categoryProgress;
    QList<FileError> m_fileErrors;
    QList<TransferAccount::Entry> m_categoryIssues;
    QList<TransferAccount::Entry> m_notes;
    QList<SharedPlace> m_sharedPlaces;
    QList<TransferAccount::Entry> m_notMoved;
    QStringList m_verificationMismatches;
    qint64 m_verificationFilesChecked = 0;
    qint64 m_verificationFilesSkipped = 0;
    qint64 m_mismatchCount = 0;
    qint64 m_iCloudStubsSkipped = 0;
    quint64 m_iCloudStubsBytesSkipped = 0;
    std::optional<ConflictPolicy> m_appliedConflictPolicy;
    QList<ConflictOutcome> m_conflictsResolved;
    std::optional<TransferAccount> m_agreedAccount;
    // Oldest first, never older than 60 seconds before the newest.
    std::deque<Sample> m_speedSamples;
};

template<typename Change>
bool TransferProgress::updateCategory(const QString& categoryID, Change&& change)
{
    const auto found = m_categoryProgress.find(categoryID);
    if (found == m_categoryProgress.end())
        return false;
    const CategoryProgress before = found->second;
    std::forward<Change>(change)(found->second);
    if (!(found->second == before))
        Q_EMIT categoryProgressChanged();
    return true;
}

} // namespace zuvo
