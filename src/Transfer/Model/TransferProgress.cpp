/*
 * Holds one transfer's live figures as Qt properties and turns them into the account of the run.
 * Each setter stores its value through updateProperty with that property's change signal, while
 * the add methods append to their lists and always signal. The engines drive it by category and
 * file: startCategory, startFile, addFileBytes and countCompletedFile move the totals, and each
 * byte total also goes into a deque of samples stamped by the clock's monotonic time, from which
 * speed and remaining time are worked out. Wall time from the same clock stamps the run's start
 * and end. account() prefers an account agreed with the peer and fills in, from this side's lists,
 * what that account lacks.
 */
#include "Transfer/Model/TransferProgress.h"

#include "Platform/PathText.h"
#include "Platform/PropertyUpdate.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace zuvo {

namespace {

using namespace std::chrono_literals;

// recordProgress drops samples older than this, measured from the newest. Because it is longer
// than kSpeedWindow, the span that speedBytesPerSecond measures over is still held.
constexpr auto kSampleHistory = 60s;
// Speed is taken over the last 30 seconds only, so it follows changes in rate rather than
// averaging the whole run.
constexpr auto kSpeedWindow = 30s;
// The rate is known once the samples span a few seconds: one burst of chunks says little of it.
constexpr auto kRateKnownAfter = 5s;

// Fractional seconds for the rate division: 1,500,000,000 ns gives 1.5.
double seconds(std::chrono::nanoseconds duration)
{
    return std::chrono::duration<double>(duration).count();
}

} // namespace

// The clock is held by reference and must outlive this object. Its now() stamps start and end, and
// its monotonic() times the speed samples.
TransferProgress::TransferProgress(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
{
}

void TransferProgress::setTotalBytes(quint64 value)
{
    updateProperty(this, m_totalBytes, value, &TransferProgress::totalBytesChanged);
}

void TransferProgress::setCurrentFile(const QString& value)
{
    updateProperty(this, m_currentFile, value, &TransferProgress::currentFileChanged);
}

void TransferProgress::setCurrentFilePath(const QString& value)
{
    updateProperty(this, m_currentFilePath, value, &TransferProgress::currentFilePathChanged);
}

void TransferProgress::setCurrentFileIndex(qint64 value)
{
    updateProperty(this, m_currentFileIndex, value, &TransferProgress::currentFileIndexChanged);
}

void TransferProgress::setCurrentFileBytesTransferred(quint64 value)
{
    updateProperty(this, m_currentFileBytesTransferred, value, &TransferProgress::currentFileBytesTransferredChanged);
}

void TransferProgress::setCurrentFileTotalBytes(quint64 value)
{
    updateProperty(this, m_currentFileTotalBytes, value, &TransferProgress::currentFileTotalBytesChanged);
}

void TransferProgress::setTotalFiles(qint64 value)
{
    updateProperty(this, m_totalFiles, value, &TransferProgress::totalFilesChanged);
}

void TransferProgress::setFilesCompleted(qint64 value)
{
    updateProperty(this, m_filesCompleted, value, &TransferProgress::filesCompletedChanged);
}

void TransferProgress::setTransferring(bool value)
{
    updateProperty(this, m_isTransferring, value, &TransferProgress::transferringChanged);
}

void TransferProgress::setComplete(bool value)
{
    updateProperty(this, m_isComplete, value, &TransferProgress::completeChanged);
}

void TransferProgress::setPaused(bool value)
{
    updateProperty(this, m_isPaused, value, &TransferProgress::pausedChanged);
}

void TransferProgress::setResumable(bool value)
{
    updateProperty(this, m_isResumable, value, &TransferProgress::resumableChanged);
}

void TransferProgress::setOutOfSpace(bool value)
{
    updateProperty(this, m_isOutOfSpace, value, &TransferProgress::outOfSpaceChanged);
}

void TransferProgress::setRefused(bool value)
{
    updateProperty(this, m_isRefused, value, &TransferProgress::refusedChanged);
}

void TransferProgress::setCancelled(bool value)
{
    updateProperty(this, m_isCancelled, value, &TransferProgress::cancelledChanged);
}

void TransferProgress::setVerifying(bool value)
{
    updateProperty(this, m_isVerifying, value, &TransferProgress::verifyingChanged);
}

void TransferProgress::setStartedAt(const std::optional<QDateTime>& value)
{
    updateProperty(this, m_startedAt, value, &TransferProgress::startedAtChanged);
}

void TransferProgress::setCompletedAt(const std::optional<QDateTime>& value)
{
    updateProperty(this, m_completedAt, value, &TransferProgress::completedAtChanged);
}

void TransferProgress::setError(const std::optional<QString>& value)
{
    updateProperty(this, m_error, value, &TransferProgress::errorChanged);
}

void TransferProgress::setCurrentCategoryName(const QString& value)
{
    updateProperty(this, m_currentCategoryName, value, &TransferProgress::currentCategoryNameChanged);
}

void TransferProgress::setCurrentCategoryIndex(qint64 value)
{
    updateProperty(this, m_currentCategoryIndex, value, &TransferProgress::currentCategoryIndexChanged);
}

void TransferProgress::setTotalCategories(qint64 value)
{
    updateProperty(this, m_totalCategories, value, &TransferProgress::totalCategoriesChanged);
}

void TransferProgress::setCategoryProgress(CategoryMap value)
{
    updateProperty(this, m_categoryProgress, value, &TransferProgress::categoryProgressChanged);
}

void TransferProgress::setFileErrors(QList<FileError> value)
{
    updateProperty(this, m_fileErrors, value, &TransferProgress::fileErrorsChanged);
}

void TransferProgress::setVerificationMismatches(const QStringList& value)
{
    updateProperty(this, m_verificationMismatches, value, &TransferProgress::verificationMismatchesChanged);
}

void TransferProgress::setVerificationFilesChecked(qint64 value)
{
    updateProperty(this, m_verificationFilesChecked, value, &TransferProgress::verificationFilesCheckedChanged);
}

void TransferProgress::setVerificationFilesSkipped(qint64 value)
{
    updateProperty(this, m_verificationFilesSkipped, value, &TransferProgress::verificationFilesSkippedChanged);
}

void TransferProgress::setMismatchCount(qint64 value)
{
    updateProperty(this, m_mismatchCount, value, &TransferProgress::mismatchCountChanged);
}

void TransferProgress::setICloudStubsSkipped(qint64 value)
{
    updateProperty(this, m_iCloudStubsSkipped, value, &TransferProgress::iCloudStubsSkippedChanged);
}

void TransferProgress::setICloudStubsBytesSkipped(quint64 value)
{
    updateProperty(this, m_iCloudStubsBytesSkipped, value, &TransferProgress::iCloudStubsBytesSkippedChanged);
}

void TransferProgress::setAppliedConflictPolicy(const std::optional<ConflictPolicy>& value)
{
    updateProperty(this, m_appliedConflictPolicy, value, &TransferProgress::appliedConflictPolicyChanged);
}

void TransferProgress::setConflictsResolved(QList<ConflictOutcome> value)
{
    updateProperty(this, m_conflictsResolved, value, &TransferProgress::conflictsResolvedChanged);
}

void TransferProgress::setAgreedAccount(const std::optional<TransferAccount>& value)
{
    updateProperty(this, m_agreedAccount, value, &TransferProgress::agreedAccountChanged);
}

// This side's account, built from its own counters alone. filesSkipped adds the conflicts that
// kept the existing file to the cloud stubs skipped: 3 conflicts, 2 of them skips, plus 4 stubs
// give conflictsResolved 3 and filesSkipped 6.
TransferAccount TransferProgress::ownAccount() const
{
    TransferAccount account;
    account.bytesTransferred = m_bytesTransferred;
    account.filesCompleted = m_filesCompleted;
    account.conflictsResolved = m_conflictsResolved.size();
    // A file kept because it existed is skipped; one replaced was written.
    account.filesSkipped = std::count_if(m_conflictsResolved.cbegin(), m_conflictsResolved.cend(),
                                         [](const ConflictOutcome& outcome) { return outcome.isSkip(); })
        + m_iCloudStubsSkipped;
    account.filesFailed = m_fileErrors.size();
    account.notMoved = m_notMoved.size();
    account.totalFiles = m_totalFiles;
    account.startedAt = TransferAccount::wholeSeconds(m_startedAt);
    // A run not stamped complete lasts until now.
    if (m_startedAt)
        account.endedAt = TransferAccount::wholeSeconds(m_completedAt ? m_completedAt : m_clock.now());
    account.entries = ownEntries();
    return account;
}

// Copies the lists into entries, then works out per-category counts. Figures are made only for
// categories in m_categoryProgress, so counts under any other category ID are dropped. For
// example, two file errors and one skip in "photos" give that category filesFailed 2 and
// filesSkipped 1, beside its own bytes and file counts.
TransferAccount::Entries TransferProgress::ownEntries() const
{
    TransferAccount::Entries entries;
    for (const FileError& error : m_fileErrors) {
        entries.fileIssues.append({error.filePath, error.categoryID, error.error,
                                   error.refusedEveryRun ? std::optional(true) : std::nullopt});
    }
    entries.notMoved = m_notMoved;
    for (const ConflictOutcome& outcome : m_conflictsResolved)
        entries.conflicts.append({outcome.relativePath, outcome.categoryID, outcome.resolution,
                                  outcome.keptCopy ? std::optional(true) : std::nullopt, outcome.reason});
    entries.verificationMismatches = m_verificationMismatches;

    // Each category's counts, by one pass over each list.
    QHash<QString, TransferAccount::CategoryFigures> counted;
    // QHash operator[] makes a zeroed figures record the first time a category is met, so each
    // pass only increments.
    for (const TransferAccount::Entry& issue : std::as_const(entries.fileIssues))
        ++counted[issue.categoryID].filesFailed;
    for (const TransferAccount::Entry& entry : m_notMoved)
        ++counted[entry.categoryID].notMoved;
    entries.categoryIssues = m_categoryIssues;
    entries.notes = m_notes;
    entries.sharedPlaces = sharedPlacesTold();
    for (const TransferAccount::Entry& issue : m_categoryIssues)
        ++counted[issue.categoryID].issues;
    for (const ConflictOutcome& outcome : m_conflictsResolved) {
        if (outcome.isSkip())
            ++counted[outcome.categoryID].filesSkipped;
    }
    for (const auto& [categoryID, progress] : m_categoryProgress) {
        TransferAccount::CategoryFigures figures = counted.value(categoryID);
        figures.categoryID = categoryID;
        figures.categoryName = progress.categoryName;
        figures.bytesTransferred = progress.bytesTransferred;
        figures.filesCompleted = progress.filesCompleted;
        figures.totalFiles = progress.totalFiles;
        entries.categories.append(std::move(figures));
    }
    return entries;
}

// Shared places as told in the account: a file that failed or was not moved never landed, so its
// placedAs is cleared. For example, "~/a.txt" placed as "~/a (2).txt" but listed in the file
// errors is told with an empty placedAs. An empty list returns at once without building the set.
QList<SharedPlace> TransferProgress::sharedPlacesTold() const
{
    if (m_sharedPlaces.isEmpty())
        return m_sharedPlaces;
    QSet<QString> notLanded;
    for (const FileError& error : m_fileErrors)
        notLanded.insert(error.filePath);
    for (const TransferAccount::Entry& entry : m_notMoved)
        notLanded.insert(entry.path);
    QList<SharedPlace> told = m_sharedPlaces;
    for (SharedPlace& shared : told) {
        if (notLanded.contains(shared.relativePath))
            shared.placedAs.clear();
    }
    return told;
}

// Without an agreed account this side's own is the answer. With an agreed account that has
// entries, the peer's figures stand; only category issues and notes the peer left empty, and empty
// shared places, are taken from this side. With an agreed account without entries, the entries and
// the failed and not-moved counts come from this side, while every other figure stays as agreed.
TransferAccount TransferProgress::account() const
{
    if (!m_agreedAccount)
        return ownAccount();
    TransferAccount account = *m_agreedAccount;
    if (account.entries) {
        // A peer that does not know them hands back none: this side's stand.
        if (account.entries->categoryIssues.isEmpty() && account.entries->notes.isEmpty()
            && (!m_categoryIssues.isEmpty() || !m_notes.isEmpty())) {
            const TransferAccount::Entries own = ownEntries();
            account.entries->categoryIssues = own.categoryIssues;
            account.entries->notes = own.notes;
            // Only categories the agreed account already lists get this side's issue count; a
            // category found only on this side is not added.
            for (TransferAccount::CategoryFigures& figures : account.entries->categories) {
                const auto mine = std::find_if(own.categories.cbegin(), own.categories.cend(),
                                               [&](const auto& o) { return o.categoryID == figures.categoryID; });
                if (mine != own.categories.cend())
                    figures.issues = mine->issues;
            }
        }
        if (account.entries->sharedPlaces.isEmpty())
            account.entries->sharedPlaces = sharedPlacesTold();
        return account;
    }
    // Only entries and the two counts drawn from this side's lists are replaced; totals such as
    // bytes and files completed stay as agreed.
    const TransferAccount own = ownAccount();
    account.entries = own.entries;
    account.filesFailed = own.filesFailed;
    account.notMoved = own.notMoved;
    return account;
}

// Appends without looking for the same path, so a file reported twice counts twice in filesFailed.
void TransferProgress::addFileError(FileError error)
{
    m_fileErrors.append(std::move(error));
    Q_EMIT fileErrorsChanged();
}

void TransferProgress::setCategoryIssues(QList<TransferAccount::Entry> value)
{
    updateProperty(this, m_categoryIssues, std::move(value), &TransferProgress::categoryIssuesChanged);
}

void TransferProgress::addCategoryIssue(TransferAccount::Entry issue)
{
    m_categoryIssues.append(std::move(issue));
    Q_EMIT categoryIssuesChanged();
}

void TransferProgress::setNotes(QList<TransferAccount::Entry> value)
{
    updateProperty(this, m_notes, std::move(value), &TransferProgress::notesChanged);
}

void TransferProgress::addNote(TransferAccount::Entry note)
{
    m_notes.append(std::move(note));
    Q_EMIT notesChanged();
}

void TransferProgress::setSharedPlaces(const QList<SharedPlace>& value)
{
    updateProperty(this, m_sharedPlaces, value, &TransferProgress::sharedPlacesChanged);
}

// Every shared place with this path gets the new name. The edit is made on a copy and stored
// through setSharedPlaces, so it is one update and one signal.
void TransferProgress::notePlacedBeside(const QString& relativePath, const QString& placedAs)
{
    QList<SharedPlace> places = m_sharedPlaces;
    for (SharedPlace& place : places) {
        if (place.relativePath == relativePath)
            place.placedAs = placedAs;
    }
    setSharedPlaces(places);
}

void TransferProgress::setNotMoved(QList<TransferAccount::Entry> value)
{
    updateProperty(this, m_notMoved, value, &TransferProgress::notMovedChanged);
}

// A listed size means the entry was counted in the totals when listed, so one file and its size
// come off the overall and category totals. Each subtraction stops at zero: totalBytes 100 less a
// size of 150 gives 0, not a wrapped value.
void TransferProgress::addNotMoved(TransferAccount::Entry entry, std::optional<quint64> listedSize)
{
    if (listedSize) {
        const quint64 size = *listedSize;
        setTotalFiles(std::max<qint64>(m_totalFiles - 1, 0));
        setTotalBytes(m_totalBytes - std::min(m_totalBytes, size));
        updateCategory(entry.categoryID, [size](CategoryProgress& category) {
            category.totalFiles = std::max<qint64>(category.totalFiles - 1, 0);
            category.totalBytes -= std::min(category.totalBytes, size);
        });
    }
    m_notMoved.append(std::move(entry));
    Q_EMIT notMovedChanged();
}

void TransferProgress::addVerificationMismatch(const QString& relativePath)
{
    m_verificationMismatches.append(relativePath);
    Q_EMIT verificationMismatchesChanged();
}

void TransferProgress::addConflictOutcome(ConflictOutcome outcome)
{
    m_conflictsResolved.append(std::move(outcome));
    Q_EMIT conflictsResolvedChanged();
}

// Takes the running byte total, not an increment. The sample just pushed is never older than the
// history, so the loop stops before the deque empties and front() always has a sample.
void TransferProgress::recordProgress(quint64 bytes)
{
    updateProperty(this, m_bytesTransferred, bytes, &TransferProgress::bytesTransferredChanged);
    const auto now = m_clock.monotonic();
    m_speedSamples.push_back({now, bytes});
    while (m_speedSamples.front().time < now - kSampleHistory)
        m_speedSamples.pop_front();
}

// The name shown is the category's recorded name, or its ID when the category has no progress
// entry yet.
void TransferProgress::startCategory(const QString& categoryID)
{
    const auto found = m_categoryProgress.find(categoryID);
    setCurrentCategoryName(found != m_categoryProgress.end() ? found->second.categoryName : categoryID);
    updateCategory(categoryID, [](CategoryProgress& category) { category.status = CategoryProgress::Status::inProgress; });
}

void TransferProgress::completeCategory(const QString& categoryID)
{
    updateCategory(categoryID, [](CategoryProgress& category) { category.status = CategoryProgress::Status::completed; });
}

void TransferProgress::failCategory(const QString& categoryID)
{
    updateCategory(categoryID, [](CategoryProgress& category) { category.status = CategoryProgress::Status::failed; });
}

// Clears only the running flags; complete, paused, cancelled and the others keep whatever the
// caller set.
void TransferProgress::endRun()
{
    setTransferring(false);
    setVerifying(false);
}

// Resets the current file's bytes to zero, so addFileBytes counts from the start of this file.
void TransferProgress::startFile(const QString& relativePath, qint64 index, quint64 totalBytes)
{
    setCurrentFile(PathText::lastComponent(relativePath));
    setCurrentFilePath(relativePath);
    setCurrentFileIndex(index);
    setCurrentFileTotalBytes(totalBytes);
    setCurrentFileBytesTransferred(0);
}

// Adds to the current file, to the run total as a new speed sample, and to the category's bytes.
void TransferProgress::addFileBytes(const QString& categoryID, quint64 count)
{
    setCurrentFileBytesTransferred(m_currentFileBytesTransferred + count);
    recordProgress(m_bytesTransferred + count);
    updateCategory(categoryID, [count](CategoryProgress& category) { category.bytesTransferred += count; });
}

void TransferProgress::countCompletedFile(const QString& categoryID)
{
    setFilesCompleted(m_filesCompleted + 1);
    updateCategory(categoryID, [](CategoryProgress& category) { ++category.filesCompleted; });
}

// Bytes an earlier run already moved count toward the run and category totals, but not toward the
// current file.
void TransferProgress::countEarlierBytes(const QString& categoryID, quint64 count)
{
    recordProgress(m_bytesTransferred + count);
    updateCategory(categoryID, [count](CategoryProgress& category) { category.bytesTransferred += count; });
}

// Takes back bytes and files counted for an earlier run, clamped so no total goes below zero.
// Every sample loses the same amount, so the differences between samples, and with them the speed,
// stay as they were: samples 500 and 800 less 300 become 200 and 500. A sample smaller than the
// amount stops at zero instead.
void TransferProgress::uncountEarlier(const QString& categoryID, quint64 count, qint64 files)
{
    count = std::min(count, m_bytesTransferred);
    for (Sample& sample : m_speedSamples)
        sample.bytes -= std::min(count, sample.bytes);
    updateProperty(this, m_bytesTransferred, m_bytesTransferred - count, &TransferProgress::bytesTransferredChanged);
    setFilesCompleted(std::max<qint64>(m_filesCompleted - files, 0));
    updateCategory(categoryID, [count, files](CategoryProgress& category) {
        category.bytesTransferred -= std::min(count, category.bytesTransferred);
        category.filesCompleted = std::max<qint64>(category.filesCompleted - files, 0);
    });
}

// With no total known the fraction is 0 rather than a division by zero.
double TransferProgress::overallProgress() const
{
    if (m_totalBytes == 0)
        return 0;
    return double(m_bytesTransferred) / double(m_totalBytes);
}

// The rate is the bytes gained between the oldest sample in the window and the newest sample,
// divided by the time between them. Samples at 10 s with 1,000,000 bytes and at 20 s with
// 6,000,000 give 500,000 bytes per second. A negative result, as when uncountEarlier clamps some
// samples, becomes 0.
double TransferProgress::speedBytesPerSecond() const
{
    if (m_speedSamples.size() < 2)
        return 0;
    const auto windowStart = m_clock.monotonic() - kSpeedWindow;
    // Samples are in time order, so the window starts at the first sample not older than it.
    const auto first = std::lower_bound(m_speedSamples.begin(), m_speedSamples.end(), windowStart,
                                        [](const Sample& sample, std::chrono::nanoseconds time) {
                                            return sample.time < time;
                                        });
    // At least two samples must fall inside the window; with one, no rate can be taken.
    if (first == m_speedSamples.end() || std::next(first) == m_speedSamples.end())
        return 0;
    const Sample& last = m_speedSamples.back();
    const double elapsed = seconds(last.time - first->time);
    if (elapsed <= 0)
        return 0;
    const double speed = (double(last.bytes) - double(first->bytes)) / elapsed;
    return std::max(speed, 0.0);
}

// Judged over all kept samples, not just the speed window: they must span at least five seconds.
bool TransferProgress::hasReliableSpeedSample() const
{
    return !m_speedSamples.empty() && m_speedSamples.back().time - m_speedSamples.front().time >= kRateKnownAfter;
}

// No estimate while the speed is zero, the run is done or the samples span too little time. For
// example, 10,000,000 total bytes with 4,000,000 moved at 500,000 bytes per second gives 12
// seconds.
std::optional<double> TransferProgress::estimatedTimeRemaining() const
{
    const double speed = speedBytesPerSecond();
    if (speed <= 0 || m_bytesTransferred >= m_totalBytes || !hasReliableSpeedSample())
        return std::nullopt;
    return double(m_totalBytes - m_bytesTransferred) / speed;
}

// Wall-clock seconds from start to completion, or to now while the run has no completion time;
// milliseconds are divided down, so 2,500 ms gives 2.5.
std::optional<double> TransferProgress::duration() const
{
    if (!m_startedAt)
        return std::nullopt;
    const QDateTime end = m_completedAt ? *m_completedAt : m_clock.now();
    return double(m_startedAt->msecsTo(end)) / 1000.0;
}

} // namespace zuvo
