/*
 * Tests the JSON encoding and decoding of SnapshotManifest and its file entries. Helpers build a
 * minimal manifest with only the required fields, and a full one that adds every optional field
 * and a third entry. The tests round-trip these, inspect the encoded JSON, and alter it to see
 * which inputs decoding refuses and which it drops. They also compare manifests after single
 * changes. Decoding is all or nothing: tryDecode gives no value when any part is wrong.
 */
#include "Vault/SnapshotManifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace zuvo {
namespace {

using Status = SnapshotManifest::FileEntry::Status;

// Sets every optional field, so the entry encodes to 13 keys. The size is the largest
// std::uint64_t, to check that it crosses JSON without loss.
SnapshotManifest::FileEntry fullEntry()
{
    SnapshotManifest::FileEntry e;
    e.path = QStringLiteral("~/Documents/report.pdf");
    e.objectHash = QStringLiteral("9f86d081884c7d65");
    e.size = 18446744073709551615ull;
    e.mtime = QDateTime(QDate(2025, 11, 2), QTime(8, 15, 30), Qt::UTC);
    e.permissions = QStringLiteral("0644");
    e.owner = QStringLiteral("ann");
    e.group = QStringLiteral("staff");
    e.extendedAttributes = std::map<QString, QString>{{QStringLiteral("user.tag"), QStringLiteral("red")}};
    e.category = QStringLiteral("userFiles");
    e.source = QStringLiteral("local");
    e.status = Status::ghost;
    e.ghostProvider = QStringLiteral("cloud");
    e.ghostCloudPath = QStringLiteral("/Reports/report.pdf");
    return e;
}

// Only the four required fields: path, size, source and status. AbsentOptionalsAreLeftOut checks
// that nothing else is encoded.
SnapshotManifest::FileEntry minimalEntry(const char* path)
{
    SnapshotManifest::FileEntry e;
    e.path = QString::fromUtf8(path);
    e.size = 12;
    e.source = QStringLiteral("local");
    e.status = Status::backedUp;
    return e;
}

SnapshotManifest minimalManifest()
{
    SnapshotManifest m;
    m.snapshotID = QStringLiteral("snap-2");
    m.timestamp = QDateTime(QDate(2026, 1, 5), QTime(10, 0), Qt::UTC);
    m.deviceID = QStringLiteral("device-1");
    m.userPrincipal = QStringLiteral("ann@example.org");
    m.categories = {QStringLiteral("userFiles"), QStringLiteral("browsers")};
    // Positional initialization follows the declaration order of the stats fields; the round-trip
    // test reads the second value, 4096, back as totalBytes.
    m.stats = {2, 4096, 1, 1, 0};
    m.entries = {minimalEntry("~/a.txt"), minimalEntry("~/b.txt")};
    return m;
}

SnapshotManifest fullManifest()
{
    // Starts from the minimal manifest, so its two entries keep indexes 0 and 1 and the full entry
    // becomes index 2, which the tests address directly.
    SnapshotManifest m = minimalManifest();
    m.previousSnapshotID = QStringLiteral("snap-1");
    m.extensions = std::map<QString, QString>{{QStringLiteral("engine"), QStringLiteral("2")}, {QStringLiteral("zone"), QStringLiteral("eu")}};
    m.entries.append(fullEntry());
    return m;
}

// Gathers an object's keys into a set, so comparisons ignore the order the encoder wrote them in.
std::set<std::string> keysOf(const Json& object)
{
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.insert(key);
    return keys;
}

TEST(SnapshotManifest, RoundTripsEveryField)
{
    const SnapshotManifest m = fullManifest();
    const QByteArray text = json::encode(m, json::Format::Pretty);
    EXPECT_EQ(json::decode<SnapshotManifest>(text), m);

    const Json parsed = json::parse(text);
    // The wire form: timestamps as UTC text with a Z suffix, the size as an unsigned number, and
    // statuses by their hyphenated raw values.
    EXPECT_EQ(parsed["timestamp"], "2026-01-05T10:00:00Z");
    EXPECT_EQ(parsed["entries"][2]["size"], 18446744073709551615ull);
    EXPECT_EQ(parsed["entries"][2]["status"], "ghost");
    EXPECT_EQ(parsed["entries"][0]["status"], "backed-up");
    EXPECT_EQ(parsed["stats"]["totalBytes"], 4096);
    EXPECT_EQ(keysOf(parsed["entries"][2]).size(), 13u);

    // With no categories and no entries, both lists are still written as empty arrays rather than
    // left out, and they decode back equal.
    SnapshotManifest empty = minimalManifest();
    empty.categories.clear();
    empty.entries.clear();
    const Json emptyJson = json::encodeValue(empty);
    EXPECT_TRUE(emptyJson["categories"].is_array() && emptyJson["categories"].empty());
    EXPECT_TRUE(emptyJson["entries"].is_array() && emptyJson["entries"].empty());
    EXPECT_EQ(json::decodeValue<SnapshotManifest>(emptyJson), empty);
}

TEST(SnapshotManifest, AbsentOptionalsAreLeftOut)
{
    const Json manifest = json::encodeValue(minimalManifest());
    // Absent optionals are omitted rather than written as null. Stats always carries all five
    // counters, even when one is zero.
    EXPECT_EQ(keysOf(manifest), (std::set<std::string>{"snapshotID", "timestamp", "deviceID", "userPrincipal",
                                    "categories", "stats", "entries"}));
    EXPECT_EQ(keysOf(manifest["entries"][0]), (std::set<std::string>{"path", "size", "source", "status"}));
    EXPECT_EQ(keysOf(manifest["stats"]),
        (std::set<std::string>{"totalFiles", "totalBytes", "newObjects", "unchangedFiles", "ghostFiles"}));
}

TEST(SnapshotManifest, StatusRawValues)
{
    // Raw values must match exactly, including case and hyphen; the camel-case enumerator name is
    // not accepted.
    const std::vector<std::pair<const char*, std::optional<Status>>> cases = {
        {"backed-up", Status::backedUp},
        {"ghost", Status::ghost},
        {"skipped", Status::skipped},
        {"error", Status::error},
        {"backedUp", std::nullopt},
        {"Backed-Up", std::nullopt},
        {"GHOST", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [raw, expected] : cases) {
        EXPECT_EQ(SnapshotManifest::FileEntry::statusFromRawValue(QString::fromUtf8(raw)), expected) << raw;
        // Each raw value is also tried through a full entry decode, which must fail exactly when
        // statusFromRawValue gives nothing. rawValue must map back to the same text.
        Json entry = json::encodeValue(minimalEntry("~/x"));
        entry["status"] = raw;
        const auto decoded = json::tryDecode<SnapshotManifest::FileEntry>(QByteArray::fromStdString(entry.dump()));
        EXPECT_EQ(decoded.has_value(), expected.has_value()) << raw;
        if (expected) {
            EXPECT_EQ(decoded->status, *expected);
            EXPECT_EQ(SnapshotManifest::FileEntry::rawValue(*expected), QString::fromUtf8(raw));
        }
    }
}

TEST(SnapshotManifest, StrictDecodingRefusesTheWholeManifest)
{
    // Each change breaks one rule on a valid minimal manifest, and any one of them fails the whole
    // decode rather than dropping the bad part. The breaks cover missing or null required fields,
    // a non-date timestamp and wrongly typed lists or elements. They also cover stats counters
    // that are negative, fractional or above the signed 64-bit range, a negative or text size, an
    // unknown status, and an optional of the wrong type.
    const std::vector<std::pair<const char*, std::function<void(Json&)>>> cases = {
        {"missing snapshotID", [](Json& j) { j.erase("snapshotID"); }},
        {"missing timestamp", [](Json& j) { j.erase("timestamp"); }},
        {"missing entries", [](Json& j) { j.erase("entries"); }},
        {"null required deviceID", [](Json& j) { j["deviceID"] = nullptr; }},
        {"timestamp not a date", [](Json& j) { j["timestamp"] = "yesterday"; }},
        {"timestamp as number", [](Json& j) { j["timestamp"] = 1700000000; }},
        {"category not a string", [](Json& j) { j["categories"][1] = 7; }},
        {"categories as object", [](Json& j) { j["categories"] = Json::object(); }},
        {"stats missing ghostFiles", [](Json& j) { j["stats"].erase("ghostFiles"); }},
        {"negative totalBytes", [](Json& j) { j["stats"]["totalBytes"] = -1; }},
        {"fractional totalFiles", [](Json& j) { j["stats"]["totalFiles"] = 1.5; }},
        {"totalFiles beyond 64 signed bits", [](Json& j) { j["stats"]["totalFiles"] = 9223372036854775808ull; }},
        {"negative size", [](Json& j) { j["entries"][1]["size"] = -12; }},
        {"size as text", [](Json& j) { j["entries"][1]["size"] = "12"; }},
        {"entry without source", [](Json& j) { j["entries"][0].erase("source"); }},
        {"entry without status", [](Json& j) { j["entries"][0].erase("status"); }},
        {"unknown status", [](Json& j) { j["entries"][0]["status"] = "deleted"; }},
        {"optional of the wrong type", [](Json& j) { j["entries"][0]["owner"] = 501; }},
        {"extension value not a string", [](Json& j) { j["extensions"] = {{"k", 1}}; }},
        {"entries not an array", [](Json& j) { j["entries"] = "none"; }},
    };
    for (const auto& [name, change] : cases) {
        Json j = json::encodeValue(minimalManifest());
        change(j);
        EXPECT_FALSE(json::tryDecode<SnapshotManifest>(QByteArray::fromStdString(j.dump()))) << name;
    }
    // A top-level array and truncated JSON are refused too.
    EXPECT_FALSE(json::tryDecode<SnapshotManifest>("[]"));
    EXPECT_FALSE(json::tryDecode<SnapshotManifest>("{\"snapshotID\":"));
}

TEST(SnapshotManifest, NullOptionalsAndUnknownKeysAreDropped)
{
    // A null optional is read as absent, and unknown keys are ignored at every level. Re-encoding
    // shows that neither the nulls nor the unknown keys are kept.
    Json j = json::encodeValue(minimalManifest());
    j["previousSnapshotID"] = nullptr;
    j["extensions"] = nullptr;
    j["comment"] = "from a newer writer";
    j["stats"]["compressionRatio"] = 0.5;
    j["entries"][0]["mtime"] = nullptr;
    j["entries"][0]["ghostProvider"] = nullptr;
    j["entries"][0]["checksumAlgorithm"] = "blake3";

    const auto decoded = json::tryDecode<SnapshotManifest>(QByteArray::fromStdString(j.dump()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, minimalManifest());
    EXPECT_EQ(json::encodeValue(*decoded), json::encodeValue(minimalManifest()));
}

TEST(SnapshotManifest, Equality)
{
    const SnapshotManifest base = fullManifest();
    // Lists compare in order, so a swap alone makes manifests differ. A cleared extensions map
    // differs from a filled one, and a single field change inside an entry is noticed.
    const std::vector<std::pair<const char*, std::function<void(SnapshotManifest&)>>> different = {
        {"entries in another order", [](SnapshotManifest& m) { std::swap(m.entries[0], m.entries[1]); }},
        {"categories in another order", [](SnapshotManifest& m) { std::swap(m.categories[0], m.categories[1]); }},
        {"one entry fewer", [](SnapshotManifest& m) { m.entries.removeLast(); }},
        {"previous snapshot absent", [](SnapshotManifest& m) { m.previousSnapshotID.reset(); }},
        {"extensions empty", [](SnapshotManifest& m) { m.extensions->clear(); }},
        {"another instant", [](SnapshotManifest& m) { m.timestamp = m.timestamp.addSecs(1); }},
        {"one counter", [](SnapshotManifest& m) { m.stats.ghostFiles = 1; }},
        {"entry status", [](SnapshotManifest& m) { m.entries[2].status = Status::error; }},
        {"entry ghost path", [](SnapshotManifest& m) { m.entries[2].ghostCloudPath.reset(); }},
        {"entry attribute value", [](SnapshotManifest& m) { (*m.entries[2].extendedAttributes)[QStringLiteral("user.tag")] = QStringLiteral("blue"); }},
    };
    for (const auto& [name, change] : different) {
        SnapshotManifest other = base;
        change(other);
        EXPECT_NE(other, base) << name;
    }

    SnapshotManifest sameInstant = base;
    // The same instant written at two hours ahead of UTC still compares equal, so timestamps
    // compare as instants, not as written.
    sameInstant.timestamp = base.timestamp.toOffsetFromUtc(2 * 3600);
    EXPECT_EQ(sameInstant, base);

    // Maps compare by their pairs, whatever order the document gave them in.
    Json reordered = json::parse(R"({"zone":"eu","engine":"2"})");
    Json j = json::encodeValue(base);
    j["extensions"] = reordered;
    EXPECT_EQ(json::decodeValue<SnapshotManifest>(j), base);
}

} // namespace
} // namespace zuvo
