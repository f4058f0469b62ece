/*
 * Checks that a preflight report and the destination's conflict response come back equal after
 * JSON encoding and decoding. It also checks which optional fields are left out and which lists
 * stay empty arrays, and which changed inputs decoding rejects. sampleReport builds one tree
 * holding a folder with a children list, a folder without one, an excluded folder and a
 * placeholder file, plus one of each summary record. Each test either encodes that report and
 * inspects the JSON, or changes the JSON and decodes it. The last tests run includedFilePaths on
 * the tree and cover the optional destination figures of the conflict response.
 */
#include "Transfer/Wire/PreFlightConflictResponse.h"
#include "DataCategories/Preflight/PreFlightReport.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using Node = PreFlightDirectoryNode;
using NodeStatus = PreFlightDirectoryNode::NodeStatus;

// One UTC instant in whole seconds used for every date, so the encoded timestamps are predictable
// and compare equal after a round trip.
const QDateTime kAt(QDate(2026, 2, 3), QTime(4, 5, 6), Qt::UTC);

// Builds a file leaf: the name is the last '/'-separated section of path (so "~/Code/a.txt" gives
// "a.txt"), one file, modified at kAt, no children list and the trailing optional empty.
Node file(const QString& path, qint64 size, NodeStatus status = NodeStatus::included)
{
    return Node{path, path.section(QLatin1Char('/'), -1), false, 1, size, kAt, std::nullopt, status, std::nullopt};
}

// A report with every record and every optional field in both states.
PreFlightReport sampleReport()
{
    // deep has no children list at all, while modules below has an empty one; the JSON test checks
    // that the first omits the key and the second writes [].
    Node deep{QStringLiteral("~/Code/app/src"), QStringLiteral("src"), true, 40, 4000, std::nullopt, std::nullopt,
              NodeStatus::included, std::nullopt};
    Node modules{QStringLiteral("~/Code/app/node_modules"), QStringLiteral("node_modules"), true, 2, 20,
                 std::nullopt, std::vector<Node>{}, NodeStatus::excluded, std::nullopt};
    // app's totals add up its children: 2 + 40 = 42 files and 20 + 4000 = 4020 bytes.
    Node app{QStringLiteral("~/Code/app"), QStringLiteral("app"), true, 42, 4020, std::nullopt,
             std::vector<Node>{modules, deep}, NodeStatus::included, std::nullopt};
    // The root's totals add app and the two files: 42 + 1 + 1 = 44 files and 4020 + 3 + 7 = 4030
    // bytes.
    Node root{QStringLiteral("~/Code"), QStringLiteral("Code"), true, 44, 4030, std::nullopt,
              std::vector<Node>{app, file(QStringLiteral("~/Code/a.txt"), 3),
                                file(QStringLiteral("~/Code/cloud.pdf"), 7, NodeStatus::ghost)},
              NodeStatus::included, std::nullopt};
    // userFiles leaves both optional fields empty and applicationData fills details, so each
    // optional is exercised in both states.
    const CategorySummary userFiles{QStringLiteral("userFiles"), 44, 4030, std::nullopt, std::nullopt, {root}};
    const CategorySummary appData{QStringLiteral("applicationData"), 0, 0, QStringLiteral("Tool, Other"),
                                  std::nullopt, {}};
    // The numbers after the flag repeat the root's 44 files and 4030 bytes, then the one
    // exclusion's 2 files and 20 bytes, then zero seconds.
    return PreFlightReport{
        kAt,
        {userFiles, appData},
        {ExclusionSummary{modules.path, QStringLiteral("node_modules/"), 2, 20, QStringLiteral("Run it."),
                          QStringLiteral("app")}},
        {StagedPrefSummary{QStringLiteral("Tool"), QStringLiteral("com.example.Tool"), 3, 60}},
        {ConflictSummary{QStringLiteral("~/Code/a.txt"), 0, 9, kAt, kAt.addDays(-2), ConflictPolicy::overwrite}},
        {GhostFileSummary{QStringLiteral("Dropbox"), 1, {QStringLiteral("/home/ann/Code/cloud.pdf")}}},
        ConnectionType::ethernet,
        true,
        44,
        4030,
        2,
        20,
        0,
        {root},
    };
}

// Encodes and re-parses into a generic Json value, so tests can look at keys and raw values
// directly.
Json encoded(const PreFlightReport& report)
{
    return json::parse(json::encode(report));
}

TEST(PreFlightReportJson, ReadsBackEqualFromTheExportedForm)
{
    const PreFlightReport report = sampleReport();
    const QByteArray pretty = json::encode(report, json::Format::Pretty);
    // Both the pretty and the compact form must decode back to an equal report.
    EXPECT_EQ(json::decode<PreFlightReport>(pretty), report);
    EXPECT_EQ(json::decode<PreFlightReport>(json::encode(report)), report);
    EXPECT_TRUE(pretty.contains(R"("connectionType": "ethernet")")) << pretty.toStdString();
    EXPECT_TRUE(pretty.contains(R"("generatedAt": "2026-02-03T04:05:06Z")"));

    // Shifting generatedAt by one second must break equality, so the equality checked above covers
    // that field.
    PreFlightReport later = report;
    later.generatedAt = report.generatedAt.addSecs(1);
    EXPECT_NE(later, report);
}

TEST(PreFlightReportJson, OptionalFieldsAreLeftOutAndListsStayArrays)
{
    const Json report = encoded(sampleReport());
    const Json& root = report["rootNodes"][0];
    // children[1] is a.txt, because sampleReport builds the root's children in the order app,
    // a.txt, cloud.pdf.
    const Json& aFile = root["children"][1];
    EXPECT_FALSE(aFile.contains("children"));
    EXPECT_FALSE(aFile.contains("conflictDetail"));
    EXPECT_EQ(aFile["modifiedDate"], "2026-02-03T04:05:06Z");
    EXPECT_EQ(root["children"][2]["status"], "ghost");

    const Json& modules = root["children"][0]["children"][0];
    EXPECT_EQ(modules["status"], "excluded");
    EXPECT_EQ(modules["children"], Json::array());
    EXPECT_FALSE(modules.contains("modifiedDate"));

    const Json& deep = root["children"][0]["children"][1];
    EXPECT_FALSE(deep.contains("children")) << "the deepest kept level has no children";
    EXPECT_EQ(deep["fileCount"], 40);

    // Empty optionals are omitted rather than written as null.
    EXPECT_FALSE(report["categories"][0].contains("details"));
    EXPECT_FALSE(report["categories"][0].contains("stagedCount"));
    EXPECT_EQ(report["categories"][1]["details"], "Tool, Other");
    EXPECT_EQ(report["categories"][1]["rootNodes"], Json::array());
    EXPECT_EQ(report["conflicts"][0]["perFilePolicy"], "overwrite");

    // Even an empty report writes every list as [] and every total as 0.
    const Json empty = encoded(PreFlightReport{kAt, {}, {}, {}, {}, {}, ConnectionType::wifi, false, 0, 0, 0, 0, 0, {}});
    for (const char* key : {"categories", "exclusions", "stagedPrefs", "conflicts", "ghostFiles", "rootNodes"})
        EXPECT_EQ(empty[key], Json::array()) << key;
    for (const char* key : {"totalFiles", "totalBytes", "excludedFiles", "excludedBytes", "estimatedSeconds"})
        EXPECT_EQ(empty[key], 0) << key;
}

// Each case changes a copy of the good JSON and records whether decoding should still succeed. The
// cases show that unknown keys are ignored, enum strings must match exactly and in case, null
// reads as absent for optional fields, required arrays and flags must be present, and counts must
// be numbers.
TEST(PreFlightReportJson, DecodingIsStrict)
{
    const Json good = encoded(sampleReport());
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        bool decodes;
    };
    const std::vector<Case> cases{
        {"unknown keys are ignored", [](Json& j) { j["extra"] = 1; }, true},
        {"unknown node status", [](Json& j) { j["rootNodes"][0]["status"] = "pending"; }, false},
        {"node status in another case", [](Json& j) { j["rootNodes"][0]["status"] = "Included"; }, false},
        {"conflict and staged are statuses", [](Json& j) {
             j["rootNodes"][0]["status"] = "conflict";
             j["rootNodes"][0]["children"][0]["status"] = "staged";
         }, true},
        {"null policy reads as absent", [](Json& j) { j["conflicts"][0]["perFilePolicy"] = nullptr; }, true},
        {"summary without details and staged count", [](Json& j) {
             j["categories"][1].erase("details");
             j["categories"][1]["stagedCount"] = nullptr;
         }, true},
        {"summary without root nodes", [](Json& j) { j["categories"][0].erase("rootNodes"); }, false},
        {"unknown connection type", [](Json& j) { j["connectionType"] = "bluetooth"; }, false},
        {"count as text", [](Json& j) { j["totalFiles"] = "44"; }, false},
        {"node without isDirectory", [](Json& j) { j["rootNodes"][0].erase("isDirectory"); }, false},
        {"ghost summary without paths", [](Json& j) { j["ghostFiles"][0].erase("paths"); }, false},
        {"exclusion without parent project", [](Json& j) { j["exclusions"][0].erase("parentProject"); }, true},
    };
    for (const Case& c : cases) {
        Json changed = good;
        c.change(changed);
        // tryDecode yields an optional, so has_value tells success; the case name is printed when
        // a case fails.
        EXPECT_EQ(json::tryDecode<PreFlightReport>(json::dump(changed)).has_value(), c.decodes) << c.name;
    }
    // Decoding a ConflictSummary on its own confirms that an explicit null policy becomes an empty
    // optional.
    const auto nullPolicy = json::decode<ConflictSummary>(
        R"({"path":"~/a","sourceSize":0,"destSize":1,"sourceModified":"2025-06-01T08:30:00Z",)"
        R"("destModified":"2025-06-01T08:30:00Z","perFilePolicy":null})");
    EXPECT_FALSE(nullPolicy.perFilePolicy.has_value());
}

TEST(PreFlightReport, AsksAboutTheIncludedFilesOfTheTree)
{
    PreFlightReport report = sampleReport();
    // Files appended as roots are checked too; the ghost one must not appear in the result.
    report.rootNodes.append(file(QStringLiteral("~/Library/Preferences/a.plist"), 1));
    report.rootNodes.append(file(QStringLiteral("~/Library/Preferences/gone.plist"), 1, NodeStatus::ghost));
    // Regenerable folders, placeholders and folders whose entries are not kept give nothing.
    EXPECT_EQ(report.includedFilePaths(),
              (QStringList{QStringLiteral("~/Code/a.txt"), QStringLiteral("~/Library/Preferences/a.plist")}));

    // A copy of the sample root with status staged: everything below it is included, yet the
    // result is empty.
    Node hidden = report.rootNodes[0];
    hidden.status = NodeStatus::staged;
    EXPECT_TRUE((PreFlightReport{kAt, {}, {}, {}, {}, {}, ConnectionType::wifi, false, 0, 0, 0, 0, 0, {hidden}})
                    .includedFilePaths()
                    .isEmpty())
        << "a root of another status is passed over whole";
}

TEST(PreFlightConflictResponseJson, CarriesTheDestinationFiguresWhenGiven)
{
    // Both figures are above the 32-bit range, so the check also covers that large integers are
    // written exactly.
    PreFlightConflictResponse response{QStringLiteral("ID"), {}, 500'000'000'000ull, 1'000'000'000'000ull};
    const QByteArray text = json::encode(response);
    // Compact output lists the keys in alphabetical order.
    EXPECT_EQ(text, R"({"conflicts":[],"freeBytes":500000000000,"requestID":"ID","totalBytes":1000000000000})");
    EXPECT_EQ(json::decode<PreFlightConflictResponse>(text), response);

    // An answer from a destination that does not report its space.
    const auto older = json::decode<PreFlightConflictResponse>(R"({"requestID":"ID","conflicts":[]})");
    EXPECT_FALSE(older.freeBytes.has_value());
    EXPECT_FALSE(older.totalBytes.has_value());
    // Absent figures stay absent when re-encoded; they are not written as null.
    EXPECT_EQ(json::encode(older), R"({"conflicts":[],"requestID":"ID"})");

    // A negative count and a count given as text are both rejected.
    EXPECT_FALSE(json::tryDecode<PreFlightConflictResponse>(R"({"requestID":"ID","conflicts":[],"freeBytes":-1})"));
    EXPECT_FALSE(json::tryDecode<PreFlightConflictResponse>(R"({"requestID":"ID","conflicts":[],"totalBytes":"1"})"));

    // A destination whose user has not started says so; one that does not tell leaves it out.
    PreFlightConflictResponse waiting{QStringLiteral("ID"), {}, std::nullopt, std::nullopt, true};
    EXPECT_EQ(json::encode(waiting), R"({"awaitingUser":true,"conflicts":[],"requestID":"ID"})");
    EXPECT_EQ(json::decode<PreFlightConflictResponse>(json::encode(waiting)), waiting);
    EXPECT_FALSE(older.awaitingUser.has_value());
    // awaitingUser must be a JSON boolean; the integer 1 is refused.
    EXPECT_FALSE(json::tryDecode<PreFlightConflictResponse>(R"({"requestID":"ID","conflicts":[],"awaitingUser":1})"));
}

} // namespace
} // namespace zuvo
