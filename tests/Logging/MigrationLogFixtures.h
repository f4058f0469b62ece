#pragma once

#include "Logging/MigrationLog.h"


namespace zuvo::test {

// The logger's category, whose messages the tests read back.
inline constexpr const char* kCategory = "com.zuvo.app.Migration";

// A record with every field set, as a destination would keep it after a migration.
inline MigrationLog fullLog()
{
    MigrationLog log;
    log.id = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    log.sourceSerialNumber = QStringLiteral("—");
    log.sourceHostname = QStringLiteral("Ann’s Laptop");
    log.destinationSerialNumber = QStringLiteral("C02XK1ZJH7JY");
    log.destinationHostname = QStringLiteral("new-desk");
    log.timestampStart = QDateTime(QDate(2026, 1, 5), QTime(12, 0, 0), Qt::UTC);
    log.timestampEnd = QDateTime(QDate(2026, 1, 5), QTime(12, 42, 7), Qt::UTC);
    log.categoriesTransferred = {
        {QStringLiteral("userFiles"), QStringLiteral("User Files"), 5'000'000'000ull, 1200,
         MigrationLog::CategoryResult::Status::success},
        {QStringLiteral("browserData"), QStringLiteral("Browser \"Data\""), 0, 0,
         MigrationLog::CategoryResult::Status::partial},
    };
    log.connectionType = QStringLiteral("Wi-Fi");
    log.profileApplied = true;
    log.profileIdentifier = QStringLiteral("Acme IT");
    log.overallStatus = MigrationLog::Status::completed;
    log.userMappingApplied = true;
    log.sourceUsername = QStringLiteral("ann");
    log.destinationUsername = QStringLiteral("ann.lee");
    log.pathRewrites = {{QStringLiteral("~/.zshrc"), QStringLiteral("/home/ann/bin"), QStringLiteral("/home/ann.lee/bin")}};

    MigrationLog::EngineeringToolsLogEntry audit;
    audit.detected = true;
    audit.homebrewInstalled = true;
    audit.homebrewVersion = QStringLiteral("4.2.0");
    audit.homebrewFormulaeCount = 42;
    audit.homebrewCasksCount = 7;
    audit.sourceArchitecture = QStringLiteral("x86_64");
    audit.destinationArchitecture = QStringLiteral("arm64");
    audit.architectureMismatch = true;
    audit.homebrewOutdatedCount = 3;
    audit.homebrewMigrationStrategy = QStringLiteral("reinstallFromBrewfile");
    audit.shellConfigFilesFound = {QStringLiteral(".zshrc"), QStringLiteral(".bash_profile")};
    audit.shellConfigHardcodedPathsDetected = true;
    audit.sshKeysPresent = true;
    audit.sshKeysMigrated = true;
    audit.awsConfigPresent = true;
    audit.kubeConfigPresent = true;
    audit.dockerConfigPresent = true;
    audit.dockerConfigMigrated = true;
    audit.npmrcPresent = true;
    audit.versionManagers = {{QStringLiteral("nvm"), 3, true}};
    audit.devDirectories = {{QStringLiteral("~/src"), 12.5, 4, false}};
    audit.npmGlobalsCount = 9;
    audit.pipPackagesCount = 31;
    audit.gemPackagesCount = 2;
    audit.cargoPackagesCount = 1;
    audit.xcodeInstalled = true;
    audit.xcodeVersion = QStringLiteral("15.2");
    audit.cltInstalled = true;
    audit.simulatorDataSizeGB = 0.75;
    audit.checklistGenerated = true;
    log.engineeringToolsAudit = audit;

    log.totalBytesTransferred = 18'446'744'073'709'551'615ull;
    log.filesCompleted = 1200;
    log.filesFailed = 2;
    log.filesSkipped = 3;
    log.iCloudStubsSkipped = 3;
    log.iCloudStubsBytesSkipped = 4096;
    log.conflictsResolved = {{QStringLiteral("~/Documents/a b.txt"), QStringLiteral("overwrite")}};
    log.conflictPolicy = QStringLiteral("keepNewer");
    log.verificationFilesChecked = 1198;
    log.verificationFilesSkipped = 2;
    log.verificationMismatches = {QStringLiteral("~/Pictures/x.jpg")};

    MigrationLog::IDEMigrationLogEntry ides;
    ides.vscodeDetected = true;
    ides.vscodeExtensions = {QStringLiteral("ms-python.python")};
    ides.jetbrainsProducts = {QStringLiteral("IntelliJIdea2024.1")};
    ides.xcodeUserDataMigrated = true;
    log.ideMigration = ides;
    log.maxTransferMbps = 500;
    return log;
}

// A record as it stands right after the start: nothing optional, every list empty.
inline MigrationLog startedLog()
{
    MigrationLog log;
    log.id = QStringLiteral("00000000-0000-4000-8000-00000000000A");
    log.sourceSerialNumber = QStringLiteral("Unknown");
    log.sourceHostname = QStringLiteral("old-laptop");
    log.destinationSerialNumber = QStringLiteral("—");
    log.destinationHostname = QStringLiteral("Unknown");
    log.timestampStart = QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59), Qt::UTC);
    log.connectionType = QStringLiteral("Network");
    return log;
}

} // namespace zuvo::test
