#include "ConfigurationProfile/ProfileFixture.h"
#include "Logging/MigrationLogger.h"
#include "MigrationLogFixtures.h"
#include "Platform/PlatformSerialNumber.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/SampleAccount.h"
#include "support/TempDir.h"
#include "Transfer/Model/TransferProgress.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;


unsigned modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

MigrationLog logStartedAt(const char* id, const QDateTime& start)
{
    MigrationLog log = test::startedLog();
    log.id = QString::fromLatin1(id);
    log.timestampStart = start;
    log.timestampEnd = start.addSecs(60);
    log.overallStatus = MigrationLog::Status::completed;
    return log;
}

QStringList idsOf(const QList<MigrationLog>& logs)
{
    QStringList ids;
    for (const MigrationLog& log : logs)
        ids.append(log.id);
    return ids;
}

class MigrationLoggerTest : public ::testing::Test {
protected:
    QString logsFolder() const { return dir.file(QStringLiteral("zuvo/logs")); }

    std::unique_ptr<MigrationLogger> makeLogger()
    {
        return std::make_unique<MigrationLogger>(logsFolder(), clock, 100ms);
    }

    void start(MigrationLogger& logger)
    {
        logger.startLog(QStringLiteral("C02SOURCE"), QStringLiteral("old-laptop"), QStringLiteral("—"),
                        QStringLiteral("new-laptop"), QStringLiteral("Thunderbolt"), true, QStringLiteral("Acme IT"));
    }

    test::TempDir dir;
    test::FakeClock clock;
};

TEST_F(MigrationLoggerTest, FirstStartMakesAPrivateFolderAndHasNoHistory)
{
    ASSERT_FALSE(QFileInfo::exists(logsFolder()));
    const auto logger = makeLogger();
    EXPECT_TRUE(QFileInfo(logsFolder()).isDir());
    EXPECT_EQ(modeOf(logsFolder()), 0700u);
    EXPECT_TRUE(logger->allLogs().isEmpty());
    EXPECT_FALSE(logger->currentLog());
}

TEST_F(MigrationLoggerTest, LoadsOnlyRecordsFromJsonFilesNewestStartFirst)
{
    const QDateTime noon(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC);
    dir.write(QStringLiteral("zuvo/logs/migration_OLD.json"), logStartedAt("OLD", noon.addDays(-2)).encoded());
    dir.write(QStringLiteral("zuvo/logs/migration_NEW.json"), logStartedAt("NEW", noon).encoded());
    dir.write(QStringLiteral("zuvo/logs/migration_MID.json"), logStartedAt("MID", noon.addDays(-1)).encoded());
    // Only the extension counts, not the name; hidden files are listed too.
    dir.write(QStringLiteral("zuvo/logs/exported.json"), logStartedAt("FOREIGN-NAME", noon.addSecs(-60)).encoded());
    dir.write(QStringLiteral("zuvo/logs/.hidden.json"), logStartedAt("HIDDEN", noon.addSecs(-120)).encoded());
    // Left out: another extension, the extension in capitals, broken records, a folder.
    dir.write(QStringLiteral("zuvo/logs/migration_TXT.txt"), logStartedAt("TXT", noon).encoded());
    dir.write(QStringLiteral("zuvo/logs/migration_CAPS.JSON"), logStartedAt("CAPS", noon).encoded());
    dir.write(QStringLiteral("zuvo/logs/migration_BROKEN.json"), logStartedAt("BROKEN", noon).encoded().left(100));
    dir.write(QStringLiteral("zuvo/logs/migration_EMPTY.json"), QByteArray());
    Json noPathRewrites = json::parse(logStartedAt("NO-REWRITES", noon).encoded());
    noPathRewrites.erase("pathRewrites");
    dir.write(QStringLiteral("zuvo/logs/migration_NO-REWRITES.json"), json::dump(noPathRewrites));
    dir.mkdir(QStringLiteral("zuvo/logs/folder.json"));
    dir.write(QStringLiteral("zuvo/logs/.migration_NEW.json.a1B2c3"), logStartedAt("TEMPORARY", noon).encoded());

    const auto logger = makeLogger();
    EXPECT_EQ(idsOf(logger->allLogs()),
              (QStringList{"NEW", "FOREIGN-NAME", "HIDDEN", "MID", "OLD"}));
}

TEST_F(MigrationLoggerTest, RecordsWithEqualStartTimesKeepTheirListingOrder)
{
    const QDateTime same(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC);
    // The folder is listed by file name, so the order does not depend on the file system.
    dir.write(QStringLiteral("zuvo/logs/migration_C.json"), logStartedAt("C", same).encoded());
    dir.write(QStringLiteral("zuvo/logs/migration_A.json"), logStartedAt("A", same).encoded());
    dir.write(QStringLiteral("zuvo/logs/migration_B.json"), logStartedAt("B", same).encoded());
    dir.write(QStringLiteral("zuvo/logs/migration_Z.json"), logStartedAt("Z", same.addSecs(1)).encoded());

    EXPECT_EQ(idsOf(makeLogger()->allLogs()), (QStringList{"Z", "A", "B", "C"}));
}

TEST_F(MigrationLoggerTest, StartsARecordInProgress)
{
    const auto logger = makeLogger();
    test::LogCapture log(test::kCategory);
    int changes = 0;
    QObject::connect(logger.get(), &MigrationLogger::currentLogChanged, [&] { ++changes; });

    start(*logger);

    ASSERT_TRUE(logger->currentLog());
    const MigrationLog& record = *logger->currentLog();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"))
                    .match(record.id)
                    .hasMatch())
        << record.id.toStdString();
    EXPECT_EQ(record.sourceSerialNumber, QStringLiteral("C02SOURCE"));
    EXPECT_EQ(record.sourceHostname, QStringLiteral("old-laptop"));
    EXPECT_EQ(record.destinationSerialNumber, QStringLiteral("—"));
    EXPECT_EQ(record.destinationHostname, QStringLiteral("new-laptop"));
    EXPECT_EQ(record.connectionType, QStringLiteral("Thunderbolt"));
    EXPECT_TRUE(record.profileApplied);
    EXPECT_EQ(record.profileIdentifier, QStringLiteral("Acme IT"));
    EXPECT_EQ(record.timestampStart, clock.now());
    EXPECT_FALSE(record.timestampEnd);
    EXPECT_EQ(record.overallStatus, MigrationLog::Status::inProgress);
    EXPECT_FALSE(record.userMappingApplied);
    EXPECT_TRUE(record.categoriesTransferred.isEmpty());
    EXPECT_TRUE(record.pathRewrites.isEmpty());
    EXPECT_FALSE(record.ideMigration);
    EXPECT_EQ(record.totalBytesTransferred, 0u);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(log.texts(), QStringList{QStringLiteral("Migration started: <private>")});

    // A second start replaces the record without saving it.
    const QString firstID = record.id;
    start(*logger);
    EXPECT_NE(logger->currentLog()->id, firstID);
    EXPECT_TRUE(QDir(logsFolder()).isEmpty());
    EXPECT_TRUE(logger->allLogs().isEmpty());
}

TEST_F(MigrationLoggerTest, AddsCategoryResultsOnlyToARecordButAlwaysLogsThem)
{
    const auto logger = makeLogger();
    test::LogCapture log(test::kCategory);
    const MigrationLog::CategoryResult result{QStringLiteral("userFiles"), QStringLiteral("User Files"), 10, 2,
                                              MigrationLog::CategoryResult::Status::partial};

    logger->addCategoryResult(result);
    EXPECT_FALSE(logger->currentLog());
    EXPECT_EQ(log.texts(), QStringList{QStringLiteral("Category <private>: <private>")});
    EXPECT_EQ(log.messages().front().type, QtInfoMsg);

    start(*logger);
    logger->addCategoryResult(result);
    logger->addCategoryResult(result);
    EXPECT_EQ(logger->currentLog()->categoriesTransferred, (QList{result, result}));
}

TEST_F(MigrationLoggerTest, CopiesTheTransfersFiguresAndTheProfilesLimits)
{
    test::ProfileFixture profiles;
    const auto profile = profiles.load("<key>zuvo.brandingName</key><string>Acme IT</string>"
                                       "<key>zuvo.conflictPolicy</key><string>keepNewer</string>"
                                       "<key>zuvo.maxTransferMbps</key><integer>250</integer>");
    const auto noProfile = profiles.load("");
    TransferProgress progress(clock);
    progress.recordProgress(7'000'000'000ull);
    progress.setFilesCompleted(1200);
    progress.addFileError(FileError::make(QStringLiteral("~/a"), QStringLiteral("userFiles"), QStringLiteral("x"), clock.now()));
    progress.addFileError(FileError::make(QStringLiteral("~/a"), QStringLiteral("userFiles"), QStringLiteral("y"), clock.now()));
    progress.setICloudStubsSkipped(3);
    progress.setICloudStubsBytesSkipped(3 * 4096);
    progress.addConflictOutcome(ConflictOutcome::make(QStringLiteral("~/b/c.txt"), QStringLiteral("userFiles"), QStringLiteral("skipped"), clock.now()));
    progress.addConflictOutcome(ConflictOutcome::make(QStringLiteral("~/d"), QStringLiteral("userFiles"), QStringLiteral("skipped"), clock.now()));
    progress.setVerificationFilesChecked(1190);
    progress.setVerificationFilesSkipped(10);
    progress.addVerificationMismatch(QStringLiteral("~/e.jpg"));
    // The destination's user was promised that nothing of theirs is replaced.
    progress.setAppliedConflictPolicy(ConflictPolicy::skip);
    const QString full = QStringLiteral("Not enough disk space in ~/Documents on the new computer. Need 3.7 MB, only "
                                        "1 MB available");
    progress.setError(full);

    const auto logger = makeLogger();
    logger->attachTelemetry(progress, *profile);
    EXPECT_FALSE(logger->currentLog());

    start(*logger);
    logger->attachTelemetry(progress, *profile);
    logger->attachTelemetry(progress, *profile);
    {
        const MigrationLog& record = *logger->currentLog();
        EXPECT_EQ(record.totalBytesTransferred, 7'000'000'000ull);
        EXPECT_EQ(record.filesCompleted, 1200);
        EXPECT_EQ(record.filesFailed, 2);
        EXPECT_EQ(record.filesSkipped, 5) << "the placeholders and the two files kept as they were";
        EXPECT_EQ(record.iCloudStubsSkipped, 3);
        EXPECT_EQ(record.iCloudStubsBytesSkipped, 3u * 4096);
        // A second call replaces the first one's figures instead of adding to them.
        EXPECT_EQ(record.conflictsResolved,
                  (QList<MigrationLog::ConflictLogEntry>{{QStringLiteral("~/b/c.txt"), QStringLiteral("skipped")},
                                                         {QStringLiteral("~/d"), QStringLiteral("skipped")}}));
        EXPECT_EQ(record.conflictPolicy, QStringLiteral("keepNewer"));
        EXPECT_EQ(record.conflictPolicyApplied, QStringLiteral("skip")) << "the policy that decided, not the profile's";
        EXPECT_EQ(record.verificationFilesChecked, 1190);
        EXPECT_EQ(record.verificationFilesSkipped, 10);
        EXPECT_EQ(record.verificationMismatches, QStringList{QStringLiteral("~/e.jpg")});
        EXPECT_EQ(record.maxTransferMbps, 250);
        EXPECT_EQ(record.failureReason, full) << "what ended the transfer, as the screen says it";
        EXPECT_TRUE(record.categoriesTransferred.isEmpty());
    }

    // Without those settings the record has no such keys at all.
    logger->attachTelemetry(TransferProgress(clock), *noProfile);
    EXPECT_FALSE(logger->currentLog()->conflictPolicy);
    EXPECT_FALSE(logger->currentLog()->maxTransferMbps);
    EXPECT_TRUE(logger->currentLog()->conflictsResolved.isEmpty());
    const QByteArray text = logger->currentLog()->encoded();
    EXPECT_FALSE(text.contains("conflictPolicy"));
    EXPECT_FALSE(text.contains("maxTransferMbps"));
    EXPECT_FALSE(text.contains("failureReason"));
}

// After a cancel a category's figures count only what stayed of it: one the run had finished
// succeeded only while the cancel removed none of its files, else it was cut short, and what
// stayed of it tells how far it came.
TEST_F(MigrationLoggerTest, ACancelledRunsCategoriesSayWhatStayedOfThem)
{
    using Status = CategoryProgress::Status;
    using Result = MigrationLog::CategoryResult::Status;
    const struct {
        const char* name;
        bool cancelled;
        Status status;
        qint64 total;
        qint64 stayed;
        qint64 kept;
        Result result;
    } cases[] = {
        {"finished, all of it removed", true, Status::completed, 3, 0, 0, Result::skipped},
        {"finished, some of it removed", true, Status::completed, 3, 1, 1, Result::partial},
        {"finished, all of it still there", true, Status::completed, 3, 2, 1, Result::success},
        {"finished, not cancelled", false, Status::completed, 3, 3, 0, Result::success},
        {"cut short, nothing stayed", true, Status::inProgress, 3, 0, 0, Result::skipped},
        {"cut short, some stayed", true, Status::inProgress, 3, 1, 0, Result::partial},
        {"not reached", true, Status::pending, 3, 0, 0, Result::skipped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferProgress progress(clock);
        progress.setCancelled(c.cancelled);
        CategoryProgress category{QStringLiteral("userFiles"), QStringLiteral("User Files"), 30, quint64(c.stayed * 10),
                                  c.total, c.stayed, c.status};
        progress.setCategoryProgress({{category.categoryID, category}});
        for (qint64 i = 0; i < c.kept; ++i) {
            progress.addConflictOutcome(ConflictOutcome::make(QStringLiteral("~/kept%1").arg(i), category.categoryID,
                                                              QString::fromLatin1(ConflictOutcome::kKept),
                                                              clock.now()));
        }
        const auto logger = makeLogger();
        start(*logger);
        logger->attachCategoryResults(progress);
        ASSERT_EQ(logger->currentLog()->categoriesTransferred.size(), 1);
        EXPECT_EQ(logger->currentLog()->categoriesTransferred.first().status, c.result);
    }
}

TEST_F(MigrationLoggerTest, TheAccountBothSidesSettledIsWhatTheRecordHolds)
{
    test::ProfileFixture profiles;
    const auto noProfile = profiles.load("");
    TransferProgress progress(clock);
    progress.recordProgress(5'300'000);
    progress.setFilesCompleted(9);
    progress.setTotalFiles(9);
    TransferAccount agreed = test::sampleAccount();
    agreed.filesFailed = 1;
    agreed.entries = TransferAccount::Entries{};
    agreed.entries->fileIssues = {{QStringLiteral("~/a"), QStringLiteral("userFiles"), QStringLiteral("Permission denied")}};
    progress.setAgreedAccount(agreed);

    const auto logger = makeLogger();
    start(*logger);
    logger->attachTelemetry(progress, *noProfile);
    logger->attachAccount(agreed);
    clock.advance(5min);
    logger->completeLog(MigrationLog::Status::completed);

    const MigrationLog& record = *logger->currentLog();
    EXPECT_EQ(record.totalBytesTransferred, 9u) << "what travelled, not what this side sent";
    EXPECT_EQ(record.filesCompleted, 1);
    EXPECT_EQ(record.filesSkipped, 8);
    EXPECT_EQ(record.filesFailed, 1);
    EXPECT_EQ(record.timestampStart, *agreed.startedAt);
    EXPECT_EQ(record.timestampEnd, agreed.endedAt) << "the run's end, not the moment the record was finished";
    EXPECT_EQ(record.sourceHostname, "old-laptop");
    EXPECT_EQ(record.destinationHostname, "new-desktop");
    EXPECT_EQ(record.connectionType, "Ethernet");
    EXPECT_EQ(record.sourceSerialNumber, "C02SOURCE") << "serial numbers stay each side's own";

    // An account that names neither machine nor link, nor the run's times, leaves them as started.
    start(*logger);
    logger->attachAccount(TransferAccount());
    logger->completeLog(MigrationLog::Status::failed);
    EXPECT_EQ(logger->currentLog()->sourceHostname, "old-laptop");
    EXPECT_EQ(logger->currentLog()->destinationHostname, "new-laptop");
    EXPECT_EQ(logger->currentLog()->connectionType, "Thunderbolt");
    EXPECT_EQ(logger->currentLog()->timestampStart, clock.now());
    EXPECT_EQ(logger->currentLog()->timestampEnd, clock.now());
}

TEST_F(MigrationLoggerTest, BothSidesRecordTheMappingAndTheDestinationsRewrites)
{
    UserMapping mapping{"ann", "/home/ann", "bob", "/home/bob", false, {{"/home/ann", "/home/bob"}}};
    const PathRewriteLog rewrite{"/home/bob/.config/Code/User/settings.json", "/home/ann", "/home/bob", std::nullopt};
    TransferAccount landed = test::sampleAccount();
    landed.pathRewrites = {{rewrite.filePath, rewrite.originalValue, rewrite.rewrittenValue}};
    const MigrationLog::PathRewriteLogEntry entry{rewrite.filePath, rewrite.originalValue, rewrite.rewrittenValue};

    const auto logger = makeLogger();
    // The destination: its own rewrites, which the account it sent repeats.
    start(*logger);
    logger->attachUserMapping(mapping, {rewrite}, {});
    logger->attachAccount(landed);
    EXPECT_TRUE(logger->currentLog()->userMappingApplied);
    EXPECT_EQ(logger->currentLog()->sourceUsername, "ann");
    EXPECT_EQ(logger->currentLog()->destinationUsername, "bob");
    EXPECT_EQ(logger->currentLog()->pathRewrites, QList{entry});

    // The source: the pair it agreed on, and the rewrites from the destination's account.
    start(*logger);
    logger->attachUserMapping(mapping, {}, {});
    logger->attachAccount(landed);
    EXPECT_TRUE(logger->currentLog()->userMappingApplied);
    EXPECT_EQ(logger->currentLog()->pathRewrites, QList{entry});

    // One computer's account onto itself moves nothing.
    start(*logger);
    logger->attachUserMapping(UserMapping{"ann", "/home/ann", "ann", "/home/ann", false, {}}, {}, {});
    logger->attachAccount(test::sampleAccount());
    EXPECT_FALSE(logger->currentLog()->userMappingApplied);
    EXPECT_EQ(logger->currentLog()->destinationUsername, "ann");
    EXPECT_TRUE(logger->currentLog()->pathRewrites.isEmpty());
}

TEST_F(MigrationLoggerTest, SummarisesTheEditorsFound)
{
    const auto logger = makeLogger();
    const auto ide = [](const char* product, QStringList extensions = {}) {
        IDEInfo info;
        info.product = QString::fromLatin1(product);
        info.extensions = std::move(extensions);
        return info;
    };

    logger->attachIDEs({ide("VSCode")});
    EXPECT_FALSE(logger->currentLog());

    start(*logger);
    logger->attachIDEs({
        ide("Xcode"),
        ide("JetBrains/IntelliJIdea2024.1"),
        ide("Sublime", {QStringLiteral("ignored")}),
        ide("VSCode", {QStringLiteral("old.ext")}),
        ide("Cursor", {QStringLiteral("c.ext")}),
        ide("JetBrains/PyCharm2023.3"),
        ide("VSCode", {QStringLiteral("a.ext"), QStringLiteral("b.ext")}),
        ide("vscode", {QStringLiteral("wrong.case")}),
    });
    MigrationLog::IDEMigrationLogEntry expected;
    expected.xcodeUserDataMigrated = true;
    expected.jetbrainsProducts = {QStringLiteral("IntelliJIdea2024.1"), QStringLiteral("PyCharm2023.3")};
    expected.vscodeDetected = true;
    expected.vscodeExtensions = {QStringLiteral("a.ext"), QStringLiteral("b.ext")};
    expected.cursorDetected = true;
    expected.cursorExtensions = {QStringLiteral("c.ext")};
    EXPECT_EQ(logger->currentLog()->ideMigration, expected);

    // No editor found still leaves a summary, with nothing in it.
    logger->attachIDEs({});
    EXPECT_EQ(logger->currentLog()->ideMigration, MigrationLog::IDEMigrationLogEntry{});
    EXPECT_TRUE(logger->currentLog()->encoded().contains("\"ideMigration\""));
}

TEST_F(MigrationLoggerTest, CompletingSavesAPrivateFileAndAppendsTheRecord)
{
    const auto logger = makeLogger();
    start(*logger);
    logger->attachIDEs({});
    clock.advance(90s);
    test::LogCapture log(test::kCategory);
    int historyChanges = 0;
    QObject::connect(logger.get(), &MigrationLogger::allLogsChanged, [&] { ++historyChanges; });

    logger->completeLog(MigrationLog::Status::failed);

    const MigrationLog& record = *logger->currentLog();
    EXPECT_EQ(record.overallStatus, MigrationLog::Status::failed);
    EXPECT_EQ(record.timestampEnd, clock.now());
    const QString file = logsFolder() + QStringLiteral("/migration_") + record.id + QStringLiteral(".json");
    EXPECT_EQ(dir.read(QStringLiteral("zuvo/logs/migration_") + record.id + QStringLiteral(".json")), record.encoded());
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(logger->allLogs(), QList{record});
    EXPECT_EQ(historyChanges, 1);
    EXPECT_EQ(log.texts(), QStringList{QStringLiteral("Migration <private> completed with status: <private>")});

    // Completing again writes the same file anew and lists the record twice.
    clock.advance(5s);
    logger->completeLog(MigrationLog::Status::cancelled);
    EXPECT_EQ(QDir(logsFolder()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    EXPECT_EQ(MigrationLog::decoded(dir.read(QStringLiteral("zuvo/logs/") + record.fileName())).overallStatus,
              MigrationLog::Status::cancelled);
    ASSERT_EQ(logger->allLogs().size(), 2);
    EXPECT_EQ(logger->allLogs()[0].id, logger->allLogs()[1].id);

    // A logger made later finds the stored record.
    EXPECT_EQ(makeLogger()->allLogs(), QList{*logger->currentLog()});
}

TEST_F(MigrationLoggerTest, CompletingWithoutARecordDoesNothing)
{
    const auto logger = makeLogger();
    test::LogCapture log(test::kCategory);
    logger->completeLog(MigrationLog::Status::completed);
    EXPECT_FALSE(logger->currentLog());
    EXPECT_TRUE(logger->allLogs().isEmpty());
    EXPECT_TRUE(QDir(logsFolder()).isEmpty());
    EXPECT_TRUE(log.texts().isEmpty());
}

TEST_F(MigrationLoggerTest, AFailedSaveIsLoggedAndTheRecordStillCompletes)
{
    const auto logger = makeLogger();
    start(*logger);
    ASSERT_TRUE(QDir(logsFolder()).removeRecursively());
    dir.write(QStringLiteral("zuvo/logs"), "a file where the folder was");
    test::LogCapture log(test::kCategory);

    logger->completeLog(MigrationLog::Status::completed);

    EXPECT_EQ(logger->currentLog()->overallStatus, MigrationLog::Status::completed);
    EXPECT_EQ(logger->allLogs().size(), 1);
    ASSERT_EQ(log.messages().size(), 2u);
    EXPECT_EQ(log.messages()[0].type, QtCriticalMsg);
    EXPECT_EQ(log.messages()[0].text, QStringLiteral("Failed to save migration log: <private>"));
}

TEST_F(MigrationLoggerTest, AnUnwritableRecordIsNotSaved)
{
    const auto logger = makeLogger();
    MigrationLog unwritable = test::fullLog();
    unwritable.engineeringToolsAudit->simulatorDataSizeGB = std::numeric_limits<double>::quiet_NaN();
    test::LogCapture log(test::kCategory);

    logger->saveLog(unwritable);

    EXPECT_TRUE(QDir(logsFolder()).isEmpty());
    EXPECT_EQ(log.texts(), QStringList{QStringLiteral("Failed to save migration log: <private>")});
}

TEST(MachineSerialNumber, ReadsTheFirmwareSerialOrNothing)
{
    const test::TempDir dir;
    EXPECT_EQ(platformSerialNumber(dir.write(QStringLiteral("serial"), "  C02XK1ZJH7JY\n")), QStringLiteral("C02XK1ZJH7JY"));
    EXPECT_FALSE(platformSerialNumber(dir.write(QStringLiteral("blank"), " \n")));
    EXPECT_FALSE(platformSerialNumber(dir.file(QStringLiteral("missing"))));
    EXPECT_FALSE(platformSerialNumber(dir.mkdir(QStringLiteral("folder"))));

    const QString serial = MigrationLogger::machineSerialNumber();
    EXPECT_FALSE(serial.isEmpty());
    EXPECT_EQ(serial == QStringLiteral("Unknown"), !platformSerialNumber());
}

} // namespace
} // namespace zuvo
