/*
 * Keeps one migration record at a time, plus the list of records completed or found on disk. The
 * constructor loads every stored `.json` record, latest start first. `startLog` opens a record,
 * and the `attach*` methods fill it from the transfer's progress and account, the user mapping and
 * the editors found. `completeLog` then stamps the end, writes the record atomically to its own
 * file and appends it to the history, and `postLog` may upload it. An empty logs directory keeps
 * everything in memory: nothing is loaded, saved or posted. Each change emits `currentLogChanged`
 * or `allLogsChanged`.
 */
#include "Logging/MigrationLogger.h"

#include "ConfigurationProfile/ConfigurationProfileManager.h"
#include "Platform/AppPaths.h"
#include "Platform/AtomicFile.h"
#include "Platform/Log.h"
#include "Platform/PlatformSerialNumber.h"
#include "Transfer/Model/TransferProgress.h"

#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <memory>

ZUVO_LOGGING_CATEGORY(lcMigration, "Migration")

namespace zuvo {

namespace {

// Logs, files and uploads name people, paths and serial numbers: only the owner reads them.
constexpr mode_t kLogFileMode = 0600;

// Deleter for the upload's reply: the reply is handed to `deleteLater`, so it is freed from the
// event loop and not deleted outright while it may still be emitting signals.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// A category's result: not reached or cut short (skipped, unless what an earlier run moved of it
// makes it partial), or done, and then whether files of it failed.
// After a cancel the figures count only what stayed: a category done before the cancel removed
// files of it again is cut short, and what stayed of it tells how far it came.
MigrationLog::CategoryResult::Status resultStatus(CategoryProgress::Status progress,
                                                  const TransferAccount::CategoryFigures& figures, bool cancelled)
{
    using Result = MigrationLog::CategoryResult::Status;
    // A cancel can remove files of a category that had already completed. Example: 10 files in
    // total with 6 completed, 0 skipped and 0 failed gives 6 < 10, so it is handled as cut short,
    // and the 6 completed make it partial.
    if (cancelled && progress == CategoryProgress::Status::completed
        && figures.filesCompleted + figures.filesSkipped + figures.filesFailed < figures.totalFiles)
        progress = CategoryProgress::Status::inProgress;
    switch (progress) {
    // Not reached by this run, though an earlier run of the transfer may have moved files of it.
    case CategoryProgress::Status::pending:
    // Falls through from `pending`: a category not reached and one cut short are judged alike,
    // from what arrived.
    case CategoryProgress::Status::inProgress:
        // Cut short: what arrived makes it partial, and so does what a cancel kept of what had;
        // a file that failed, with none arrived, failed.
        if (figures.filesCompleted > 0 || (cancelled && figures.filesSkipped > 0))
            return Result::partial;
        if (figures.filesFailed > 0)
            return Result::failed;
        // Bytes arrived without any whole file finishing. Example: 0 completed, 0 failed and 4096
        // bytes gives partial, while 0 bytes gives skipped.
        return figures.bytesTransferred > 0 ? Result::partial : Result::skipped;
    case CategoryProgress::Status::failed:
        return Result::failed;
    case CategoryProgress::Status::completed:
        break;
    }
    // A completed category succeeds only with no failed files and no issues. Example: 5 completed
    // and 2 failed gives partial, while 0 completed, 0 skipped and 2 failed gives failed.
    if (figures.filesFailed == 0 && figures.issues == 0)
        return Result::success;
    // Files it was meant to move failed, or something of it did not come out as it should: the
    // category did not succeed, whatever else arrived; with none of its files it failed.
    return figures.filesCompleted > 0 || figures.filesSkipped > 0 ? Result::partial : Result::failed;
}

} // namespace

// Delegates to the full constructor with the application's logs folder, the system clock and the
// default upload timeout.
MigrationLogger::MigrationLogger(QObject* parent)
    : MigrationLogger(AppPaths::logsFolder(), Clock::system(), kUploadTimeout, parent)
{
}

MigrationLogger::MigrationLogger(QString logsDirectory, Clock& clock, std::chrono::milliseconds uploadTimeout,
                                 QObject* parent)
    : QObject(parent)
    , m_logsDirectory(std::move(logsDirectory))
    , m_clock(clock)
    , m_uploadTimeout(uploadTimeout)
{
    // An empty directory means records stay in memory, so no folder is made and nothing is read
    // from disk.
    if (isKeptInMemory())
        return;
    // A folder that cannot be made shows up later as a failed save.
    AppPaths::ensureFolder(m_logsDirectory, 0700);
    loadExistingLogs();
}

std::unique_ptr<MigrationLogger> MigrationLogger::keptInMemory(Clock& clock)
{
    // The empty directory is what marks the logger as in-memory; the upload timeout and parent
    // take their defaults.
    return std::make_unique<MigrationLogger>(QString(), clock);
}

void MigrationLogger::loadExistingLogs()
{
    // Replaces the whole history with what the folder holds. Files that cannot be opened or
    // decoded are passed over without a message.
    const QDir folder(m_logsDirectory);
    if (!folder.exists())
        return;
    // Sorted by name, so that records with equal start times come in a stable order. Only
    // regular files: anything else cannot hold a record, and reading a pipe would block.
    const QFileInfoList entries =
        folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);

    QList<MigrationLog> logs;
    for (const QFileInfo& entry : entries) {
        // `suffix()` is the text after the last dot and the comparison is case-sensitive, so only
        // names ending exactly in `.json` are read.
        if (entry.suffix() != QLatin1String("json"))
            continue;
        QFile file(entry.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        // A file whose contents do not decode as a record is dropped, and the rest still load.
        if (auto log = json::tryDecode<MigrationLog>(bytes))
            logs.append(std::move(*log));
    }
    // Sorts descending by start time. Because the sort is stable, records with equal starts keep
    // the name order from the folder listing.
    std::stable_sort(logs.begin(), logs.end(), [](const MigrationLog& a, const MigrationLog& b) {
        return a.timestampStart > b.timestampStart;
    });
    m_allLogs = std::move(logs);
    Q_EMIT allLogsChanged();
}

void MigrationLogger::startLog(const QString& sourceSerial, const QString& sourceHostname,
                               const QString& destinationSerial, const QString& destinationHostname,
                               const QString& connectionType, bool profileApplied,
                               const std::optional<QString>& profileIdentifier)
{
    MigrationLog log;
    // A fresh upper-case UUID without braces. The saved file's name is taken from the record via
    // `fileName()`.
    log.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    log.sourceSerialNumber = sourceSerial;
    log.sourceHostname = sourceHostname;
    log.destinationSerialNumber = destinationSerial;
    log.destinationHostname = destinationHostname;
    log.timestampStart = m_clock.now();
    log.connectionType = connectionType;
    log.profileApplied = profileApplied;
    log.profileIdentifier = profileIdentifier;
    log.overallStatus = MigrationLog::Status::inProgress;
    // Overwrites any current record, even one still in progress; the old one is neither saved nor
    // added to the history.
    m_currentLog = std::move(log);
    Q_EMIT currentLogChanged();
    qCInfo(lcMigration, "Migration started: %s", Log::privateUtf8(m_currentLog->id).constData());
}

void MigrationLogger::addCategoryResult(const MigrationLog::CategoryResult& result)
{
    // Without a current record the result is not stored, but the category and its status are still
    // logged.
    if (m_currentLog) {
        m_currentLog->categoriesTransferred.append(result);
        Q_EMIT currentLogChanged();
    }
    qCInfo(lcMigration, "Category %s: %s", Log::privateUtf8(result.categoryID).constData(),
           Log::privateUtf8(enumToString(result.status)).constData());
}

void MigrationLogger::attachTelemetry(const TransferProgress& progress,
                                      const ConfigurationProfileManager& profileManager)
{
    // The account both sides agreed, so that both logs read alike, entry by entry.
    attachTelemetry(progress, progress.account(), profileManager);
}

void MigrationLogger::attachTelemetry(const TransferProgress& progress, const TransferAccount& account,
                                      const ConfigurationProfileManager& profileManager)
{
    // Does nothing before `startLog`. Every field set below is overwritten, so a later call
    // replaces an earlier one.
    if (!m_currentLog)
        return;
    MigrationLog& log = *m_currentLog;
    // An account without entries is treated as having empty lists.
    const TransferAccount::Entries entries = account.entries.value_or(TransferAccount::Entries());
    log.failureReason = progress.error();
    log.totalBytesTransferred = account.bytesTransferred;
    log.filesCompleted = account.filesCompleted;
    log.filesFailed = account.filesFailed;
    // Empty lists are stored as absent rather than as empty lists; the same holds for category
    // issues, notes and shared places below.
    log.fileIssues = entries.fileIssues.isEmpty() ? std::nullopt : std::optional(entries.fileIssues);
    log.filesSkipped = account.filesSkipped;
    log.iCloudStubsSkipped = progress.iCloudStubsSkipped();
    log.iCloudStubsBytesSkipped = progress.iCloudStubsBytesSkipped();
    // Cleared before rebuilding, so conflicts from an earlier call do not pile up.
    log.conflictsResolved.clear();
    for (const TransferAccount::Conflict& conflict : entries.conflicts)
        log.conflictsResolved.append({conflict.relativePath, conflict.resolution, conflict.reason, conflict.keptCopy});
    log.notMoved = entries.notMoved;
    log.categoryIssues = entries.categoryIssues.isEmpty() ? std::nullopt : std::optional(entries.categoryIssues);
    log.notes = entries.notes.isEmpty() ? std::nullopt : std::optional(entries.notes);
    log.sharedPlaces = entries.sharedPlaces.isEmpty() ? std::nullopt : std::optional(entries.sharedPlaces);
    log.conflictPolicy = profileManager.conflictPolicy();
    const std::optional<ConflictPolicy>& applied = progress.appliedConflictPolicy();
    // The applied policy is kept by its enum name, or left absent when the progress reports none.
    log.conflictPolicyApplied = applied ? std::optional(enumToString(*applied)) : std::nullopt;
    log.verificationFilesChecked = progress.verificationFilesChecked();
    log.verificationFilesSkipped = progress.verificationFilesSkipped();
    log.verificationMismatches = entries.verificationMismatches;
    log.maxTransferMbps = profileManager.maxTransferMbps();
    Q_EMIT currentLogChanged();
}

void MigrationLogger::attachCategoryResults(const TransferProgress& progress)
{
    if (!m_currentLog)
        return;
    // Results from earlier calls, or added directly, are dropped. Each new one goes through
    // `addCategoryResult`, which stores it, emits and logs once per category.
    m_currentLog->categoriesTransferred.clear();
    const TransferAccount account = progress.account();
    const TransferAccount::Entries entries = account.entries.value_or(TransferAccount::Entries());
    for (const TransferAccount::CategoryFigures& figures : entries.categories) {
        MigrationLog::CategoryResult result;
        result.categoryID = figures.categoryID;
        result.categoryName = figures.categoryName;
        result.sizeBytes = figures.bytesTransferred;
        result.filesCount = figures.filesCompleted;
        // A category missing from the progress's own map is treated as completed, so its status
        // rests on its figures alone.
        const auto own = progress.categoryProgress().find(figures.categoryID);
        result.status = resultStatus(own != progress.categoryProgress().end() ? own->second.status
                                                                              : CategoryProgress::Status::completed,
                                     figures, progress.isCancelled());
        addCategoryResult(result);
    }
}

void MigrationLogger::attachIDEs(const QList<IDEInfo>& ides)
{
    if (!m_currentLog)
        return;
    // Products named under this prefix are stored without it. Example: "JetBrains/PyCharm" is
    // listed as "PyCharm". A second entry for the same editor replaces the first one's extension
    // list.
    static const QString jetBrainsPrefix = QStringLiteral("JetBrains/");
    MigrationLog::IDEMigrationLogEntry entry;
    for (const IDEInfo& ide : ides) {
        if (ide.product == QLatin1String("VSCode")) {
            entry.vscodeDetected = true;
            entry.vscodeExtensions = ide.extensions;
        } else if (ide.product == QLatin1String("Cursor")) {
            entry.cursorDetected = true;
            entry.cursorExtensions = ide.extensions;
        } else if (ide.product == QLatin1String("Windsurf")) {
            entry.windsurfDetected = true;
            entry.windsurfExtensions = ide.extensions;
        } else if (ide.product == QLatin1String("Xcode")) {
            entry.xcodeUserDataMigrated = true;
        } else if (ide.product.startsWith(jetBrainsPrefix)) {
            entry.jetbrainsProducts.append(ide.product.mid(jetBrainsPrefix.size()));
        }
    }
    // Replaces any earlier summary. An empty `ides` list still sets one, with nothing detected.
    m_currentLog->ideMigration = std::move(entry);
    Q_EMIT currentLogChanged();
}

void MigrationLogger::attachAccount(const TransferAccount& account)
{
    if (!m_currentLog)
        return;
    MigrationLog& log = *m_currentLog;
    // Only what the account names overrides the record; an empty host name or connection type
    // leaves the started value.
    if (account.startedAt)
        log.timestampStart = *account.startedAt;
    if (account.endedAt)
        log.timestampEnd = account.endedAt;
    if (!account.sourceHostname.isEmpty())
        log.sourceHostname = account.sourceHostname;
    if (!account.destinationHostname.isEmpty())
        log.destinationHostname = account.destinationHostname;
    if (!account.connectionType.isEmpty())
        log.connectionType = account.connectionType;
    // The account's rewrites are taken only when this side recorded none: the list is empty and
    // there is no "more" marker.
    if (log.pathRewrites.isEmpty() && !log.morePathRewrites) {
        log.pathRewrites = account.pathRewrites;
        log.morePathRewrites = account.morePathRewrites;
    }
    // An absent list counts as empty. The account's list is copied only when it has entries or a
    // "more" marker, so an empty account does not turn an absent list into an empty one.
    if (log.notRewritten.value_or(QList<MigrationLog::NotMovedLogEntry>()).isEmpty() && !log.moreNotRewritten
        && (!account.notRewritten.isEmpty() || account.moreNotRewritten)) {
        log.notRewritten = account.notRewritten;
        log.moreNotRewritten = account.moreNotRewritten;
    }
    Q_EMIT currentLogChanged();
}

void MigrationLogger::attachUserMapping(const UserMapping& mapping, const QList<PathRewriteLog>& rewrites,
                                        const QList<AccountedEntry>& notRewritten)
{
    if (!m_currentLog)
        return;
    MigrationLog& log = *m_currentLog;
    log.userMappingApplied = mapping.rewritesPaths();
    log.sourceUsername = mapping.sourceUsername;
    log.destinationUsername = mapping.destinationUsername;
    // This side's list is complete, so any "more" markers left from `attachAccount` are reset.
    log.pathRewrites.clear();
    for (const PathRewriteLog& rewrite : rewrites)
        log.pathRewrites.append({rewrite.filePath, rewrite.originalValue, rewrite.rewrittenValue});
    log.morePathRewrites.reset();
    log.notRewritten = notRewritten;
    log.moreNotRewritten.reset();
    Q_EMIT currentLogChanged();
}

void MigrationLogger::discardCurrentLog()
{
    // Only a record still in progress can be dropped; a completed one stays as the current record
    // and in the history.
    if (!m_currentLog || m_currentLog->overallStatus != MigrationLog::Status::inProgress)
        return;
    qCInfo(lcMigration, "Migration %s kept no record", Log::privateUtf8(m_currentLog->id).constData());
    m_currentLog.reset();
    Q_EMIT currentLogChanged();
}

void MigrationLogger::completeLog(MigrationLog::Status status)
{
    if (!m_currentLog)
        return;
    // The end of the run both sides name stands.
    if (!m_currentLog->timestampEnd)
        m_currentLog->timestampEnd = m_clock.now();
    m_currentLog->overallStatus = status;
    Q_EMIT currentLogChanged();
    // Saved before it is appended: a failed save is only logged, and the record still joins the
    // history and stays current.
    saveLog(*m_currentLog);
    m_allLogs.append(*m_currentLog);
    Q_EMIT allLogsChanged();
    qCInfo(lcMigration, "Migration %s completed with status: %s", Log::privateUtf8(m_currentLog->id).constData(),
           Log::privateUtf8(enumToString(status)).constData());
}

void MigrationLogger::saveLog(const MigrationLog& log)
{
    if (isKeptInMemory())
        return;
    QByteArray bytes;
    try {
        // Encoding can throw `JsonError`; then nothing is written and the failure is only logged.
        bytes = log.encoded();
    } catch (const JsonError& error) {
        qCCritical(lcMigration, "Failed to save migration log: %s", Log::privateUtf8(error.message()).constData());
        return;
    }
    QString error;
    // Written atomically with owner-only mode 0600 under the record's own file name, so saving the
    // same record again replaces its file.
    if (!AtomicFile::write(QDir(m_logsDirectory).filePath(log.fileName()), bytes, kLogFileMode, &error))
        qCCritical(lcMigration, "Failed to save migration log: %s", Log::privateUtf8(error).constData());
}

QCoro::Task<> MigrationLogger::postLog(QUrl endpoint)
{
    if (!m_currentLog || isKeptInMemory())
        co_return;
    // A copy of the record as it is now: later changes do not alter what is sent.
    QByteArray body;
    try {
        // Encoded before the request is sent, so the body is fixed even if the record changes
        // while the upload runs.
        body = m_currentLog->encoded();
    } catch (const JsonError& error) {
        qCCritical(lcMigration, "Failed to post migration log: %s", Log::privateUtf8(error.message()).constData());
        co_return;
    }

    QNetworkRequest request(endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The timeout is given in whole milliseconds; the default of 60 s becomes 60000.
    request.setTransferTimeout(int(m_uploadTimeout.count()));

    // The logger may be destroyed while the coroutine waits. The guard lets the code after the
    // wait return without touching members.
    QPointer<MigrationLogger> self(this);
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(m_network.post(request, body));
    // Suspends until the reply finishes, whether with an answer, an error or the timeout.
    co_await reply.get();
    if (!self)
        co_return;

    // A status code exists only when an HTTP answer came back. Example: 204 is logged as success
    // and 404 as a failure with its code.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        const int code = status.toInt();
        if (code >= 200 && code <= 299)
            qCInfo(lcMigration, "Migration log posted successfully to %s",
                   Log::privateUtf8(Log::endpoint(endpoint)).constData());
        else
            qCCritical(lcMigration, "Failed to post log, status: %ld", long(code));
    } else if (reply->error() != QNetworkReply::NoError) {
        qCCritical(lcMigration, "Failed to post migration log: %s",
                   Log::privateUtf8(Log::withLoggableEndpoint(reply->errorString(), endpoint)).constData());
    }
}

QString MigrationLogger::machineSerialNumber()
{
    // The platform's serial number, or the literal "Unknown" when it reports none.
    return platformSerialNumber().value_or(QStringLiteral("Unknown"));
}

} // namespace zuvo
