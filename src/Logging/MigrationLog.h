#pragma once

#include "Platform/Json.h"
#include "Transfer/Wire/AccountedEntry.h"
#include "Transfer/Wire/PathRewrite.h"
#include "Transfer/Wire/SharedPlace.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zuvo {

// The record of one interactive migration as one machine saw it. The logger fills it while the
// migration runs, writes it to the logs folder when the migration completes and uploads it;
// the file, the upload body and the in-memory value are one form. The record carries no format
// version, so its keys and their meaning never change.
struct MigrationLog {
    enum class Status { inProgress, completed, failed, cancelled };

    struct CategoryResult {
        enum class Status { success, failed, skipped, partial };

        QString categoryID;
        QString categoryName;
        // Bytes of this category that were moved, not its planned size.
        quint64 sizeBytes = 0;
        qint64 filesCount = 0;
        Status status = Status::success;

        static void fields(auto& self, auto&& visit)
        {
            visit("categoryID", self.categoryID);
            visit("categoryName", self.categoryName);
            visit("sizeBytes", self.sizeBytes);
            visit("filesCount", self.filesCount);
            visit("status", self.status);
        }

        bool operator==(const CategoryResult&) const = default;
    };

    using PathRewriteLogEntry = PathRewrite;

    struct ConflictLogEntry {
        // Relative path as in the transfer manifest.
        QString relativePath;
        // The resolution as the transfer engine recorded it.
        QString resolution;
        // Why a cancel kept a file it had placed; absent otherwise and from earlier records.
        std::optional<QString> reason;
        // Kept as found, and it holds the source's file (the same bytes, or the same size and
        // time): nothing of the source's stays behind. Told only when true, never by an earlier
        // record; a file kept that differs from the source's has none.
        std::optional<bool> keptCopy;

        static void fields(auto& self, auto&& visit)
        {
            visit("relativePath", self.relativePath);
            visit("resolution", self.resolution);
            visit("reason", self.reason);
            visit("keptCopy", self.keptCopy);
        }

        bool operator==(const ConflictLogEntry&) const = default;
    };

    // An entry that was not moved on purpose, with why.
    using NotMovedLogEntry = AccountedEntry;

    struct IDEMigrationLogEntry {
        bool vscodeDetected = false;
        QStringList vscodeExtensions;
        bool cursorDetected = false;
        QStringList cursorExtensions;
        bool windsurfDetected = false;
        QStringList windsurfExtensions;
        QStringList jetbrainsProducts;
        bool xcodeUserDataMigrated = false;

        static void fields(auto& self, auto&& visit)
        {
            visit("vscodeDetected", self.vscodeDetected);
            visit("vscodeExtensions", self.vscodeExtensions);
            visit("cursorDetected", self.cursorDetected);
            visit("cursorExtensions", self.cursorExtensions);
            visit("windsurfDetected", self.windsurfDetected);
            visit("windsurfExtensions", self.windsurfExtensions);
            visit("jetbrainsProducts", self.jetbrainsProducts);
            visit("xcodeUserDataMigrated", self.xcodeUserDataMigrated);
        }

        bool operator==(const IDEMigrationLogEntry&) const = default;
    };

    struct VersionManagerLogEntry {
        QString tool;
        qint64 versionsManaged = 0;
        bool migrated = false;

        static void fields(auto& self, auto&& visit)
        {
            visit("tool", self.tool);
            visit("versionsManaged", self.versionsManaged);
            visit("migrated", self.migrated);
        }

        bool operator==(const VersionManagerLogEntry&) const = default;
    };

    struct DevDirectoryLogEntry {
        QString path;
        double sizeGB = 0;
        qint64 gitRepoCount = 0;
        bool migrated = false;

        static void fields(auto& self, auto&& visit)
        {
            visit("path", self.path);
            visit("sizeGB", self.sizeGB);
            visit("gitRepoCount", self.gitRepoCount);
            visit("migrated", self.migrated);
        }

        bool operator==(const DevDirectoryLogEntry&) const = default;
    };

    struct EngineeringToolsLogEntry {
        bool detected = false;
        bool homebrewInstalled = false;
        std::optional<QString> homebrewVersion;
        qint64 homebrewFormulaeCount = 0;
        qint64 homebrewCasksCount = 0;
        std::optional<QString> sourceArchitecture;
        std::optional<QString> destinationArchitecture;
        bool architectureMismatch = false;
        qint64 homebrewOutdatedCount = 0;
        std::optional<QString> homebrewMigrationStrategy;
        QStringList shellConfigFilesFound;
        bool shellConfigHardcodedPathsDetected = false;
        bool sshKeysPresent = false;
        bool sshKeysMigrated = false;
        bool awsConfigPresent = false;
        bool awsConfigMigrated = false;
        bool kubeConfigPresent = false;
        bool kubeConfigMigrated = false;
        bool dockerConfigPresent = false;
        bool dockerConfigMigrated = false;
        bool npmrcPresent = false;
        bool npmrcMigrated = false;
        QList<VersionManagerLogEntry> versionManagers;
        QList<DevDirectoryLogEntry> devDirectories;
        qint64 npmGlobalsCount = 0;
        qint64 pipPackagesCount = 0;
        qint64 gemPackagesCount = 0;
        qint64 cargoPackagesCount = 0;
        bool xcodeInstalled = false;
        std::optional<QString> xcodeVersion;
        bool cltInstalled = false;
        double simulatorDataSizeGB = 0;
        bool simulatorDataMigrated = false;
        bool checklistGenerated = false;

        static void fields(auto& self, auto&& visit)
        {
            visit("detected", self.detected);
            visit("homebrewInstalled", self.homebrewInstalled);
            visit("homebrewVersion", self.homebrewVersion);
            visit("homebrewFormulaeCount", self.homebrewFormulaeCount);
            visit("homebrewCasksCount", self.homebrewCasksCount);
            visit("sourceArchitecture", self.sourceArchitecture);
            visit("destinationArchitecture", self.destinationArchitecture);
            visit("architectureMismatch", self.architectureMismatch);
            visit("homebrewOutdatedCount", self.homebrewOutdatedCount);
            visit("homebrewMigrationStrategy", self.homebrewMigrationStrategy);
            visit("shellConfigFilesFound", self.shellConfigFilesFound);
            visit("shellConfigHardcodedPathsDetected", self.shellConfigHardcodedPathsDetected);
            visit("sshKeysPresent", self.sshKeysPresent);
            visit("sshKeysMigrated", self.sshKeysMigrated);
            visit("awsConfigPresent", self.awsConfigPresent);
            visit("awsConfigMigrated", self.awsConfigMigrated);
            visit("kubeConfigPresent", self.kubeConfigPresent);
            visit("kubeConfigMigrated", self.kubeConfigMigrated);
            visit("dockerConfigPresent", self.dockerConfigPresent);
            visit("dockerConfigMigrated", self.dockerConfigMigrated);
            visit("npmrcPresent", self.npmrcPresent);
            visit("npmrcMigrated", self.npmrcMigrated);
            visit("versionManagers", self.versionManagers);
            visit("devDirectories", self.devDirectories);
            visit("npmGlobalsCount", self.npmGlobalsCount);
            visit("pipPackagesCount", self.pipPackagesCount);
            visit("gemPackagesCount", self.gemPackagesCount);
            visit("cargoPackagesCount", self.cargoPackagesCount);
            visit("xcodeInstalled", self.xcodeInstalled);
            visit("xcodeVersion", self.xcodeVersion);
            visit("cltInstalled", self.cltInstalled);
            visit("simulatorDataSizeGB", self.simulatorDataSizeGB);
            visit("simulatorDataMigrated", self.simulatorDataMigrated);
            visit("checklistGenerated", self.checklistGenerated);
        }

        bool operator==(const EngineeringToolsLogEntry&) const = default;
    };

    // Canonical upper-case UUID text; also names the file.
    QString id;
    QString sourceSerialNumber;
    QString sourceHostname;
    QString destinationSerialNumber;
    QString destinationHostname;
    QDateTime timestampStart;
    std::optional<QDateTime> timestampEnd;
    QList<CategoryResult> categoriesTransferred;
    // "Thunderbolt", "Ethernet", "Wi-Fi", or "Network" without an active transport.
    QString connectionType;
    bool profileApplied = false;
    // The profile's branding name.
    std::optional<QString> profileIdentifier;
    Status overallStatus = Status::inProgress;
    // The text of the error that ended the transfer, as this side showed it (on a full disk,
    // the folder and the room missing); absent when none did and from earlier records.
    std::optional<QString> failureReason;
    bool userMappingApplied = false;
    std::optional<QString> sourceUsername;
    std::optional<QString> destinationUsername;
    QList<PathRewriteLogEntry> pathRewrites;
    // The destination's rewrites beyond those listed, when the source logs them from the
    // destination's account, which lists the first ones.
    std::optional<qint64> morePathRewrites;
    // The received files that name the old home but were left as they were, with why; absent
    // from records without a mapping and from earlier ones.
    std::optional<QList<NotMovedLogEntry>> notRewritten;
    std::optional<qint64> moreNotRewritten;
    std::optional<EngineeringToolsLogEntry> engineeringToolsAudit;
    quint64 totalBytesTransferred = 0;
    qint64 filesCompleted = 0;
    // The files that failed, whatever the cause.
    qint64 filesFailed = 0;
    // Each of them with why, as the screens name it (a name that is not text with its odd bytes
    // written "\xNN"). Written when there are any; absent from earlier records.
    std::optional<QList<AccountedEntry>> fileIssues;
    // Files kept because they existed on the destination, and cloud placeholders.
    qint64 filesSkipped = 0;
    qint64 iCloudStubsSkipped = 0;
    quint64 iCloudStubsBytesSkipped = 0;
    QList<ConflictLogEntry> conflictsResolved;
    // What was not moved on purpose: no file to move, or gone or unreadable when its turn came.
    // Counted apart from the files and their failures. Every completed record names it; records
    // of earlier versions have none.
    std::optional<QList<NotMovedLogEntry>> notMoved;
    // What of a category did not come out as it should although its files landed, each with
    // what the user can do; and what is only worth knowing. Written when there are any.
    std::optional<QList<AccountedEntry>> categoryIssues;
    std::optional<QList<AccountedEntry>> notes;
    // The files whose place on the destination another file of the migration took, and where
    // each landed instead, beside it. Written when there are any.
    std::optional<QList<SharedPlace>> sharedPlaces;
    // The profile's conflict policy text.
    std::optional<QString> conflictPolicy;
    // The conflict policy that decided about the files the destination already had, as its text,
    // whichever side chose it; absent when an earlier destination did not tell it, and from
    // earlier records.
    std::optional<QString> conflictPolicyApplied;
    qint64 verificationFilesChecked = 0;
    qint64 verificationFilesSkipped = 0;
    QStringList verificationMismatches;
    std::optional<IDEMigrationLogEntry> ideMigration;
    // The profile's bandwidth cap in megabits per second.
    std::optional<qint64> maxTransferMbps;

    static void fields(auto& self, auto&& visit)
    {
        visit("id", self.id);
        visit("sourceSerialNumber", self.sourceSerialNumber);
        visit("sourceHostname", self.sourceHostname);
        visit("destinationSerialNumber", self.destinationSerialNumber);
        visit("destinationHostname", self.destinationHostname);
        visit("timestampStart", self.timestampStart);
        visit("timestampEnd", self.timestampEnd);
        visit("categoriesTransferred", self.categoriesTransferred);
        visit("connectionType", self.connectionType);
        visit("profileApplied", self.profileApplied);
        visit("profileIdentifier", self.profileIdentifier);
        visit("overallStatus", self.overallStatus);
        visit("failureReason", self.failureReason);
        visit("userMappingApplied", self.userMappingApplied);
        visit("sourceUsername", self.sourceUsername);
        visit("destinationUsername", self.destinationUsername);
        visit("pathRewrites", self.pathRewrites);
        visit("morePathRewrites", self.morePathRewrites);
        visit("notRewritten", self.notRewritten);
        visit("moreNotRewritten", self.moreNotRewritten);
        visit("engineeringToolsAudit", self.engineeringToolsAudit);
        visit("totalBytesTransferred", self.totalBytesTransferred);
        visit("filesCompleted", self.filesCompleted);
        visit("filesFailed", self.filesFailed);
        visit("fileIssues", self.fileIssues);
        visit("filesSkipped", self.filesSkipped);
        visit("iCloudStubsSkipped", self.iCloudStubsSkipped);
        visit("iCloudStubsBytesSkipped", self.iCloudStubsBytesSkipped);
        visit("conflictsResolved", self.conflictsResolved);
        visit("notMoved", self.notMoved);
        visit("categoryIssues", self.categoryIssues);
        visit("notes", self.notes);
        visit("sharedPlaces", self.sharedPlaces);
        visit("conflictPolicy", self.conflictPolicy);
        visit("conflictPolicyApplied", self.conflictPolicyApplied);
        visit("verificationFilesChecked", self.verificationFilesChecked);
        visit("verificationFilesSkipped", self.verificationFilesSkipped);
        visit("verificationMismatches", self.verificationMismatches);
        visit("ideMigration", self.ideMigration);
        visit("maxTransferMbps", self.maxTransferMbps);
    }

    bool operator==(const MigrationLog&) const = default;

    // "migration_<id>.json".
    QString fileName() const;

    // The file and upload form: pretty-printed, keys sorted at every level, absent optionals
    // left out, dates in UTC with whole seconds, "/" escaped. Throws JsonError when the record
    // cannot be written (an invalid date).
    QByteArray encoded() const;

    // Reads a stored record strictly; throws JsonError naming the offending key.
    static MigrationLog decoded(QByteArrayView bytes);
};

template<>
struct EnumText<MigrationLog::Status> {
    static constexpr std::array values{
        std::pair{MigrationLog::Status::inProgress, std::string_view{"inProgress"}},
        std::pair{MigrationLog::Status::completed, std::string_view{"completed"}},
        std::pair{MigrationLog::Status::failed, std::string_view{"failed"}},
        std::pair{MigrationLog::Status::cancelled, std::string_view{"cancelled"}},
    };
};

template<>
struct EnumText<MigrationLog::CategoryResult::Status> {
    static constexpr std::array values{
        std::pair{MigrationLog::CategoryResult::Status::success, std::string_view{"success"}},
        std::pair{MigrationLog::CategoryResult::Status::failed, std::string_view{"failed"}},
        std::pair{MigrationLog::CategoryResult::Status::skipped, std::string_view{"skipped"}},
        std::pair{MigrationLog::CategoryResult::Status::partial, std::string_view{"partial"}},
    };
};

// Numbers must be finite to be written; stored dates must be in the form the writer produces.
void toJson(Json& json, const MigrationLog::DevDirectoryLogEntry& value);
void toJson(Json& json, const MigrationLog::EngineeringToolsLogEntry& value);
void fromJson(const Json& json, MigrationLog& value);

} // namespace zuvo
