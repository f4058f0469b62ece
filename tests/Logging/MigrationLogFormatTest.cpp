#include "Logging/MigrationLog.h"
#include "MigrationLogFixtures.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace zuvo {
namespace {

QByteArray golden(const char* name)
{
    QFile file(QStringLiteral(ZUVO_LOG_GOLDEN_DIR "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

TEST(MigrationLogFormat, WritesTheGoldenFormOfACompletedRecord)
{
    EXPECT_EQ(test::fullLog().encoded().toStdString(), golden("completed.json").toStdString());
}

TEST(MigrationLogFormat, WritesAStartedRecordWithoutOptionalKeysAndWithEmptyLists)
{
    const QByteArray text = test::startedLog().encoded();
    EXPECT_EQ(text.toStdString(), golden("started.json").toStdString());
    for (const char* absent : {"timestampEnd", "profileIdentifier", "sourceUsername", "destinationUsername",
                               "engineeringToolsAudit", "conflictPolicy", "ideMigration", "maxTransferMbps", "null"})
        EXPECT_FALSE(text.contains(absent)) << absent;
    EXPECT_TRUE(text.contains(R"("categoriesTransferred": [])"));
}

TEST(MigrationLogFormat, WritesDatesInUtcWithWholeSeconds)
{
    MigrationLog log = test::startedLog();
    log.timestampStart = QDateTime(QDate(2026, 1, 5), QTime(14, 0, 0, 750), Qt::OffsetFromUTC, 7200);
    EXPECT_TRUE(log.encoded().contains(R"("timestampStart": "2026-01-05T12:00:00Z")"));
}

TEST(MigrationLogFormat, ReadsBackWhatItWrites)
{
    for (const MigrationLog& log : {test::fullLog(), test::startedLog()})
        EXPECT_EQ(MigrationLog::decoded(log.encoded()), log);
}

// Every key of the completed record, at every level and inside list entries, as a JSON pointer.
void collectKeys(const Json& value, const std::string& at, std::vector<std::string>& out)
{
    if (value.is_object()) {
        for (const auto& [key, child] : value.items()) {
            out.push_back(at + "/" + key);
            collectKeys(child, at + "/" + key, out);
        }
    } else if (value.is_array() && !value.empty()) {
        collectKeys(value.front(), at + "/0", out);
    }
}

const std::set<std::string>& optionalKeys()
{
    static const std::set<std::string> keys{
        "/timestampEnd",
        "/profileIdentifier",
        "/sourceUsername",
        "/destinationUsername",
        "/engineeringToolsAudit",
        "/engineeringToolsAudit/homebrewVersion",
        "/engineeringToolsAudit/sourceArchitecture",
        "/engineeringToolsAudit/destinationArchitecture",
        "/engineeringToolsAudit/homebrewMigrationStrategy",
        "/engineeringToolsAudit/xcodeVersion",
        "/conflictPolicy",
        "/ideMigration",
        "/maxTransferMbps",
    };
    return keys;
}

bool reads(const Json& document)
{
    return json::tryDecode<MigrationLog>(json::dump(document)).has_value();
}

TEST(MigrationLogReader, RequiresEveryRequiredKeyAtEveryLevelAndTakesNullForAbsentOptionals)
{
    const Json full = json::parse(test::fullLog().encoded());
    std::vector<std::string> keys;
    collectKeys(full, "", keys);
    ASSERT_GT(keys.size(), 80u);

    size_t optionalSeen = 0;
    for (const std::string& key : keys) {
        const bool optional = optionalKeys().count(key) > 0;
        optionalSeen += optional;
        const Json::json_pointer pointer(key);

        Json missing = full;
        missing[pointer.parent_pointer()].erase(pointer.back());
        EXPECT_EQ(reads(missing), optional) << "without " << key;

        Json null = full;
        null[pointer] = nullptr;
        EXPECT_EQ(reads(null), optional) << key << " null";
    }
    EXPECT_EQ(optionalSeen, optionalKeys().size());
}

TEST(MigrationLogReader, ReadsNullOptionalsAsAbsent)
{
    Json document = json::parse(test::fullLog().encoded());
    document["ideMigration"] = nullptr;
    document["timestampEnd"] = nullptr;
    document["maxTransferMbps"] = nullptr;
    const auto log = json::tryDecode<MigrationLog>(json::dump(document));
    ASSERT_TRUE(log);
    EXPECT_FALSE(log->ideMigration);
    EXPECT_FALSE(log->timestampEnd);
    EXPECT_FALSE(log->maxTransferMbps);
    EXPECT_TRUE(log->engineeringToolsAudit);
}

TEST(MigrationLogReader, AcceptsOrRejectsValues)
{
    struct Case {
        const char* key;
        Json value;
        bool accepted;
    };
    const Case cases[] = {
        // Keys the format does not list are ignored, at any level.
        {"/comment", "from a newer writer", true},
        {"/categoriesTransferred/0/note", 1, true},
        {"/ideMigration/zedDetected", true, true},
        // Enumerations take their listed texts only, with their capitalisation.
        {"/overallStatus", "inProgress", true},
        {"/overallStatus", "completed", true},
        {"/overallStatus", "failed", true},
        {"/overallStatus", "cancelled", true},
        {"/overallStatus", "Completed", false},
        {"/overallStatus", "canceled", false},
        {"/overallStatus", "", false},
        {"/overallStatus", 1, false},
        {"/categoriesTransferred/0/status", "skipped", true},
        {"/categoriesTransferred/0/status", "Success", false},
        {"/categoriesTransferred/0/status", "completed", false},
        // Numbers must fit their fields.
        {"/totalBytesTransferred", -1, false},
        {"/totalBytesTransferred", Json::parse("18446744073709551616"), false},
        {"/totalBytesTransferred", 0, true},
        {"/iCloudStubsBytesSkipped", -4096, false},
        {"/categoriesTransferred/0/sizeBytes", -5, false},
        {"/filesCompleted", 3.5, false},
        {"/filesCompleted", -1, true},
        {"/filesFailed", Json::parse("9223372036854775808"), false},
        {"/filesFailed", Json::parse("-9223372036854775808"), true},
        {"/maxTransferMbps", 2.5, false},
        {"/maxTransferMbps", "500", false},
        {"/engineeringToolsAudit/simulatorDataSizeGB", 3, true},
        {"/engineeringToolsAudit/devDirectories/0/sizeGB", "12.5", false},
        {"/engineeringToolsAudit/versionManagers/0/versionsManaged", 1.25, false},
        // Dates only in the form the writer produces.
        {"/timestampStart", "2026-01-05T12:00:00Z", true},
        {"/timestampStart", 1767614400, false},
        {"/timestampStart", "2026-01-05T12:00:00.500Z", false},
        {"/timestampStart", "2026-01-05T12:00:00+01:00", false},
        {"/timestampStart", "2026-01-05T12:00Z", false},
        {"/timestampStart", "2026-01-05 12:00:00Z", false},
        {"/timestampStart", "2026-01-05", false},
        {"/timestampStart", "2026-13-05T12:00:00Z", false},
        {"/timestampEnd", "2026-01-05T12:42:07.1Z", false},
        {"/timestampEnd", true, false},
        // Other types.
        {"/profileApplied", "true", false},
        {"/profileApplied", 1, false},
        {"/id", 7, false},
        {"/verificationMismatches", Json::array({1}), false},
        {"/categoriesTransferred", Json::object(), false},
        {"/ideMigration", Json::array(), false},
        {"/ideMigration/jetbrainsProducts", "IntelliJIdea", false},
        {"/conflictsResolved/0", "~/a", false},
    };
    const Json full = json::parse(test::fullLog().encoded());
    for (const Case& c : cases) {
        Json document = full;
        document[Json::json_pointer(c.key)] = c.value;
        EXPECT_EQ(reads(document), c.accepted) << c.key << " = " << c.value.dump();
    }
}

TEST(MigrationLogReader, RejectsDocumentsThatAreNoRecord)
{
    const QByteArray complete = test::fullLog().encoded();
    for (const QByteArray& bytes : {QByteArray(), QByteArray("[]"), QByteArray("null"), QByteArray("{}"),
                                    complete.left(complete.size() / 2), complete + "{}"}) {
        QString error;
        EXPECT_FALSE(json::tryDecode<MigrationLog>(bytes, &error)) << bytes.left(40).toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(MigrationLogReader, NamesTheOffendingKey)
{
    Json document = json::parse(test::fullLog().encoded());
    document["engineeringToolsAudit"]["versionManagers"][0].erase("tool");
    try {
        MigrationLog::decoded(json::dump(document));
        FAIL() << "a record without a version manager's tool was read";
    } catch (const JsonError& error) {
        EXPECT_EQ(error.path(), "engineeringToolsAudit.versionManagers[0].tool");
    }
}

} // namespace
} // namespace zuvo
