#pragma once

#include "EngineeringTools/IDEInfo.h"
#include "Logging/MigrationLog.h"
#include "Platform/Clock.h"
#include "Transfer/Accounts/PathRewriteLog.h"
#include "Transfer/Accounts/UserMapping.h"
#include "Transfer/Wire/TransferAccount.h"

#include <QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace zuvo {

class ConfigurationProfileManager;
class TransferProgress;

// Keeps the record of the migration in progress, writes each completed record to the logs
// folder, lists the stored ones and uploads the current one. Nothing here throws or reports a
// failure to its caller: failures end in the log (category "Migration") only.
class MigrationLogger : public QObject {
    Q_OBJECT

public:
    // An upload gives up once the request has been idle this long.
    static constexpr std::chrono::milliseconds kUploadTimeout = std::chrono::seconds(60);

    // The application's logs folder and the system clock.
    explicit MigrationLogger(QObject* parent = nullptr);
    // Makes `logsDirectory` (mode 0700) when it is missing and loads the records stored there.
    MigrationLogger(QString logsDirectory, Clock& clock, std::chrono::milliseconds uploadTimeout = kUploadTimeout,
                    QObject* parent = nullptr);
    // Records kept in memory only: none is loaded, saved or posted.
    static std::unique_ptr<MigrationLogger> keptInMemory(Clock& clock);

    // Empty for records kept in memory.
    const QString& logsDirectory() const { return m_logsDirectory; }
    bool isKeptInMemory() const { return m_logsDirectory.isEmpty(); }
    // The record in progress, or the last one completed; none before the first start.
    const std::optional<MigrationLog>& currentLog() const { return m_currentLog; }
    // The stored records, latest start first, then every record completed since, in order.
    const QList<MigrationLog>& allLogs() const { return m_allLogs; }

    // Starts a new record in progress, replacing the current one without saving it.
    void startLog(const QString& sourceSerial, const QString& sourceHostname, const QString& destinationSerial,
                  const QString& destinationHostname, const QString& connectionType, bool profileApplied,
                  const std::optional<QString>& profileIdentifier);
    void addCategoryResult(const MigrationLog::CategoryResult& result);
    // Copies the transfer's figures, the error that ended it, the conflict policy that decided
    // about files the destination had and the profile's limits into the current record,
    // replacing what an earlier call put there. Bytes and files moved, skipped and failed, the
    // conflicts, the entries not moved and the verification's mismatches are those of the
    // progress's account, so that both sides log the same.
    void attachTelemetry(const TransferProgress& progress, const ConfigurationProfileManager& profileManager);
    // The same with the account as this side names it (the destination names files where they
    // landed).
    void attachTelemetry(const TransferProgress& progress, const TransferAccount& account,
                         const ConfigurationProfileManager& profileManager);
    // Replaces the record's category results by one per category of the progress's account, in
    // its order: the bytes and files that landed, and "success" unless files of it failed
    // ("partial" when others arrived or were kept, "failed" when none did), and for one never
    // reached or cut short "skipped", "partial" when files of it arrived (in this run or an
    // earlier one of the transfer), or "failed" when files of it failed and none arrived.
    void attachCategoryResults(const TransferProgress& progress);
    // Takes the run's start and end, the two machines' host names and the link from `account`,
    // each where it names one, and the destination's rewrites and files left as they were
    // unless this side logged its own; what it leaves out stays as the record was started.
    void attachAccount(const TransferAccount& account);
    // The account mapping the transfer ran with: both user names, whether it moved paths into
    // another home or user folder, the values rewritten on this side and the files this side
    // left as they were though they name the old home.
    void attachUserMapping(const UserMapping& mapping, const QList<PathRewriteLog>& rewrites,
                           const QList<AccountedEntry>& notRewritten);
    // Summarises the editors found; the summary is set even when the list is empty.
    void attachIDEs(const QList<IDEInfo>& ides);
    // Drops the current record while it is in progress, unsaved: a run that sent and received
    // nothing keeps none.
    void discardCurrentLog();
    // Ends the current record with `status` (at the account's end, or now without one), saves it
    // and appends it to allLogs.
    void completeLog(MigrationLog::Status status);
    // Writes `log` whole to its file in the logs folder, replacing an earlier one; nothing when
    // records are kept in memory.
    void saveLog(const MigrationLog& log);

    // Sends one POST of the current record's JSON to `endpoint` and logs the outcome. The
    // record, the history and the stored file stay as they are whatever the answer. A record
    // kept in memory is not sent.
    QCoro::Task<> postLog(QUrl endpoint);

    // This machine's serial number, or "Unknown" when the platform reports none.
    static QString machineSerialNumber();

Q_SIGNALS:
    void currentLogChanged();
    void allLogsChanged();

private:
    void loadExistingLogs();

    QString m_logsDirectory;
    Clock& m_clock;
    std::chrono::milliseconds m_uploadTimeout;
    QNetworkAccessManager m_network;
    std::optional<MigrationLog> m_currentLog;
    QList<MigrationLog> m_allLogs;
};

} // namespace zuvo
