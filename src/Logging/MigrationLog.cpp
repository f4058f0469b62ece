#include "Logging/MigrationLog.h"

#include <QRegularExpression>

#include <cmath>

namespace zuvo {

namespace {

// The one date form a stored record may hold: the form the writer produces, UTC with whole
// seconds. Offsets and fractions are refused rather than read differently from how they were
// meant.
void getDate(const json::Reader& r, const char* key, std::optional<QDateTime>& out)
{
    static const QRegularExpression form(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$)"));
    std::optional<Json> raw;
    r.get(key, raw);
    if (!raw) {
        out.reset();
        return;
    }
    if (!raw->is_string())
        throw JsonError(key, "expected a date string");
    if (!form.match(QString::fromStdString(raw->get_ref<const std::string&>())).hasMatch())
        throw JsonError(key, "expected a UTC date with whole seconds");
    try {
        out = json::decodeValue<QDateTime>(*raw);
    } catch (const JsonError& e) {
        throw e.inside(key);
    }
}

void getDate(const json::Reader& r, const char* key, QDateTime& out)
{
    if (!r.has(key)) {
        // Missing or null: the required-key rules give the error.
        r.get(key, out);
        return;
    }
    std::optional<QDateTime> value;
    getDate(r, key, value);
    out = *value;
}

// The encoder has no text for infinities or NaN; writing null would leave a file that no
// longer reads back.
void putFinite(json::Writer& w, const char* key, double value)
{
    if (!std::isfinite(value))
        throw JsonError(key, "number is not finite");
    w.put(key, value);
}

} // namespace

void toJson(Json& json, const MigrationLog::CategoryResult& value)
{
    json::Writer w(json);
    w.put("categoryID", value.categoryID);
    w.put("categoryName", value.categoryName);
    w.put("sizeBytes", value.sizeBytes);
    w.put("filesCount", value.filesCount);
    w.put("status", value.status);
}

void fromJson(const Json& json, MigrationLog::CategoryResult& value)
{
    const json::Reader r(json);
    r.get("categoryID", value.categoryID);
    r.get("categoryName", value.categoryName);
    r.get("sizeBytes", value.sizeBytes);
    r.get("filesCount", value.filesCount);
    r.get("status", value.status);
}

void toJson(Json& json, const MigrationLog::PathRewriteLogEntry& value)
{
    json::Writer w(json);
    w.put("filePath", value.filePath);
    w.put("originalValue", value.originalValue);
    w.put("rewrittenValue", value.rewrittenValue);
}

void fromJson(const Json& json, MigrationLog::PathRewriteLogEntry& value)
{
    const json::Reader r(json);
    r.get("filePath", value.filePath);
    r.get("originalValue", value.originalValue);
    r.get("rewrittenValue", value.rewrittenValue);
}

void toJson(Json& json, const MigrationLog::ConflictLogEntry& value)
{
    json::Writer w(json);
    w.put("relativePath", value.relativePath);
    w.put("resolution", value.resolution);
}

void fromJson(const Json& json, MigrationLog::ConflictLogEntry& value)
{
    const json::Reader r(json);
    r.get("relativePath", value.relativePath);
    r.get("resolution", value.resolution);
}

void toJson(Json& json, const MigrationLog::IDEMigrationLogEntry& value)
{
    json::Writer w(json);
    w.put("vscodeDetected", value.vscodeDetected);
    w.put("vscodeExtensions", value.vscodeExtensions);
    w.put("cursorDetected", value.cursorDetected);
    w.put("cursorExtensions", value.cursorExtensions);
    w.put("windsurfDetected", value.windsurfDetected);
    w.put("windsurfExtensions", value.windsurfExtensions);
    w.put("jetbrainsProducts", value.jetbrainsProducts);
    w.put("xcodeUserDataMigrated", value.xcodeUserDataMigrated);
}

void fromJson(const Json& json, MigrationLog::IDEMigrationLogEntry& value)
{
    const json::Reader r(json);
    r.get("vscodeDetected", value.vscodeDetected);
    r.get("vscodeExtensions", value.vscodeExtensions);
    r.get("cursorDetected", value.cursorDetected);
    r.get("cursorExtensions", value.cursorExtensions);
    r.get("windsurfDetected", value.windsurfDetected);
    r.get("windsurfExtensions", value.windsurfExtensions);
    r.get("jetbrainsProducts", value.jetbrainsProducts);
    r.get("xcodeUserDataMigrated", value.xcodeUserDataMigrated);
}

void toJson(Json& json, const MigrationLog::VersionManagerLogEntry& value)
{
    json::Writer w(json);
    w.put("tool", value.tool);
    w.put("versionsManaged", value.versionsManaged);
    w.put("migrated", value.migrated);
}

void fromJson(const Json& json, MigrationLog::VersionManagerLogEntry& value)
{
    const json::Reader r(json);
    r.get("tool", value.tool);
    r.get("versionsManaged", value.versionsManaged);
    r.get("migrated", value.migrated);
}

void toJson(Json& json, const MigrationLog::DevDirectoryLogEntry& value)
{
    json::Writer w(json);
    w.put("path", value.path);
    putFinite(w, "sizeGB", value.sizeGB);
    w.put("gitRepoCount", value.gitRepoCount);
    w.put("migrated", value.migrated);
}

void fromJson(const Json& json, MigrationLog::DevDirectoryLogEntry& value)
{
    const json::Reader r(json);
    r.get("path", value.path);
    r.get("sizeGB", value.sizeGB);
    r.get("gitRepoCount", value.gitRepoCount);
    r.get("migrated", value.migrated);
}

void toJson(Json& json, const MigrationLog::EngineeringToolsLogEntry& value)
{
    json::Writer w(json);
    w.put("detected", value.detected);
    w.put("homebrewInstalled", value.homebrewInstalled);
    w.put("homebrewVersion", value.homebrewVersion);
    w.put("homebrewFormulaeCount", value.homebrewFormulaeCount);
    w.put("homebrewCasksCount", value.homebrewCasksCount);
    w.put("sourceArchitecture", value.sourceArchitecture);
    w.put("destinationArchitecture", value.destinationArchitecture);
    w.put("architectureMismatch", value.architectureMismatch);
    w.put("homebrewOutdatedCount", value.homebrewOutdatedCount);
    w.put("homebrewMigrationStrategy", value.homebrewMigrationStrategy);
    w.put("shellConfigFilesFound", value.shellConfigFilesFound);
    w.put("shellConfigHardcodedPathsDetected", value.shellConfigHardcodedPathsDetected);
    w.put("sshKeysPresent", value.sshKeysPresent);
    w.put("sshKeysMigrated", value.sshKeysMigrated);
    w.put("awsConfigPresent", value.awsConfigPresent);
    w.put("awsConfigMigrated", value.awsConfigMigrated);
    w.put("kubeConfigPresent", value.kubeConfigPresent);
    w.put("kubeConfigMigrated", value.kubeConfigMigrated);
    w.put("dockerConfigPresent", value.dockerConfigPresent);
    w.put("dockerConfigMigrated", value.dockerConfigMigrated);
    w.put("npmrcPresent", value.npmrcPresent);
    w.put("npmrcMigrated", value.npmrcMigrated);
    w.put("versionManagers", value.versionManagers);
    w.put("devDirectories", value.devDirectories);
    w.put("npmGlobalsCount", value.npmGlobalsCount);
    w.put("pipPackagesCount", value.pipPackagesCount);
    w.put("gemPackagesCount", value.gemPackagesCount);
    w.put("cargoPackagesCount", value.cargoPackagesCount);
    w.put("xcodeInstalled", value.xcodeInstalled);
    w.put("xcodeVersion", value.xcodeVersion);
    w.put("cltInstalled", value.cltInstalled);
    putFinite(w, "simulatorDataSizeGB", value.simulatorDataSizeGB);
    w.put("simulatorDataMigrated", value.simulatorDataMigrated);
    w.put("checklistGenerated", value.checklistGenerated);
}

void fromJson(const Json& json, MigrationLog::EngineeringToolsLogEntry& value)
{
    const json::Reader r(json);
    r.get("detected", value.detected);
    r.get("homebrewInstalled", value.homebrewInstalled);
    r.get("homebrewVersion", value.homebrewVersion);
    r.get("homebrewFormulaeCount", value.homebrewFormulaeCount);
    r.get("homebrewCasksCount", value.homebrewCasksCount);
    r.get("sourceArchitecture", value.sourceArchitecture);
    r.get("destinationArchitecture", value.destinationArchitecture);
    r.get("architectureMismatch", value.architectureMismatch);
    r.get("homebrewOutdatedCount", value.homebrewOutdatedCount);
    r.get("homebrewMigrationStrategy", value.homebrewMigrationStrategy);
    r.get("shellConfigFilesFound", value.shellConfigFilesFound);
    r.get("shellConfigHardcodedPathsDetected", value.shellConfigHardcodedPathsDetected);
    r.get("sshKeysPresent", value.sshKeysPresent);
    r.get("sshKeysMigrated", value.sshKeysMigrated);
    r.get("awsConfigPresent", value.awsConfigPresent);
    r.get("awsConfigMigrated", value.awsConfigMigrated);
    r.get("kubeConfigPresent", value.kubeConfigPresent);
    r.get("kubeConfigMigrated", value.kubeConfigMigrated);
    r.get("dockerConfigPresent", value.dockerConfigPresent);
    r.get("dockerConfigMigrated", value.dockerConfigMigrated);
    r.get("npmrcPresent", value.npmrcPresent);
    r.get("npmrcMigrated", value.npmrcMigrated);
    r.get("versionManagers", value.versionManagers);
    r.get("devDirectories", value.devDirectories);
    r.get("npmGlobalsCount", value.npmGlobalsCount);
    r.get("pipPackagesCount", value.pipPackagesCount);
    r.get("gemPackagesCount", value.gemPackagesCount);
    r.get("cargoPackagesCount", value.cargoPackagesCount);
    r.get("xcodeInstalled", value.xcodeInstalled);
    r.get("xcodeVersion", value.xcodeVersion);
    r.get("cltInstalled", value.cltInstalled);
    r.get("simulatorDataSizeGB", value.simulatorDataSizeGB);
    r.get("simulatorDataMigrated", value.simulatorDataMigrated);
    r.get("checklistGenerated", value.checklistGenerated);
}

void toJson(Json& json, const MigrationLog& value)
{
    json::Writer w(json);
    w.put("id", value.id);
    w.put("sourceSerialNumber", value.sourceSerialNumber);
    w.put("sourceHostname", value.sourceHostname);
    w.put("destinationSerialNumber", value.destinationSerialNumber);
    w.put("destinationHostname", value.destinationHostname);
    w.put("timestampStart", value.timestampStart);
    w.put("timestampEnd", value.timestampEnd);
    w.put("categoriesTransferred", value.categoriesTransferred);
    w.put("connectionType", value.connectionType);
    w.put("profileApplied", value.profileApplied);
    w.put("profileIdentifier", value.profileIdentifier);
    w.put("overallStatus", value.overallStatus);
    w.put("userMappingApplied", value.userMappingApplied);
    w.put("sourceUsername", value.sourceUsername);
    w.put("destinationUsername", value.destinationUsername);
    w.put("pathRewrites", value.pathRewrites);
    w.put("engineeringToolsAudit", value.engineeringToolsAudit);
    w.put("totalBytesTransferred", value.totalBytesTransferred);
    w.put("filesCompleted", value.filesCompleted);
    w.put("filesFailed", value.filesFailed);
    w.put("filesSkipped", value.filesSkipped);
    w.put("iCloudStubsSkipped", value.iCloudStubsSkipped);
    w.put("iCloudStubsBytesSkipped", value.iCloudStubsBytesSkipped);
    w.put("conflictsResolved", value.conflictsResolved);
    w.put("conflictPolicy", value.conflictPolicy);
    w.put("verificationFilesChecked", value.verificationFilesChecked);
    w.put("verificationFilesSkipped", value.verificationFilesSkipped);
    w.put("verificationMismatches", value.verificationMismatches);
    w.put("ideMigration", value.ideMigration);
    w.put("maxTransferMbps", value.maxTransferMbps);
}

void fromJson(const Json& json, MigrationLog& value)
{
    const json::Reader r(json);
    r.get("id", value.id);
    r.get("sourceSerialNumber", value.sourceSerialNumber);
    r.get("sourceHostname", value.sourceHostname);
    r.get("destinationSerialNumber", value.destinationSerialNumber);
    r.get("destinationHostname", value.destinationHostname);
    getDate(r, "timestampStart", value.timestampStart);
    getDate(r, "timestampEnd", value.timestampEnd);
    r.get("categoriesTransferred", value.categoriesTransferred);
    r.get("connectionType", value.connectionType);
    r.get("profileApplied", value.profileApplied);
    r.get("profileIdentifier", value.profileIdentifier);
    r.get("overallStatus", value.overallStatus);
    r.get("userMappingApplied", value.userMappingApplied);
    r.get("sourceUsername", value.sourceUsername);
    r.get("destinationUsername", value.destinationUsername);
    r.get("pathRewrites", value.pathRewrites);
    r.get("engineeringToolsAudit", value.engineeringToolsAudit);
    r.get("totalBytesTransferred", value.totalBytesTransferred);
    r.get("filesCompleted", value.filesCompleted);
    r.get("filesFailed", value.filesFailed);
    r.get("filesSkipped", value.filesSkipped);
    r.get("iCloudStubsSkipped", value.iCloudStubsSkipped);
    r.get("iCloudStubsBytesSkipped", value.iCloudStubsBytesSkipped);
    r.get("conflictsResolved", value.conflictsResolved);
    r.get("conflictPolicy", value.conflictPolicy);
    r.get("verificationFilesChecked", value.verificationFilesChecked);
    r.get("verificationFilesSkipped", value.verificationFilesSkipped);
    r.get("verificationMismatches", value.verificationMismatches);
    r.get("ideMigration", value.ideMigration);
    r.get("maxTransferMbps", value.maxTransferMbps);
}

QString MigrationLog::fileName() const
{
    return QStringLiteral("migration_") + id + QStringLiteral(".json");
}

QByteArray MigrationLog::encoded() const
{
    return json::encode(*this, json::Format::Pretty);
}

MigrationLog MigrationLog::decoded(QByteArrayView bytes)
{
    return json::decode<MigrationLog>(bytes);
}

} // namespace zuvo
