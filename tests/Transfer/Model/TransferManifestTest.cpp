/*
 * Tests the transfer manifest, the list of file items, folders and entries not taken that peers
 * exchange. It covers JSON coding in pretty and compact form and strict decoding that names the
 * failing field. Decoding from a peer also checks the transfer identifier. The path and category
 * indexes must stay right through appendItem, modifyItem, setItems and decoding. It also checks
 * marking items done or skipped, keeping only permission bits from a peer's modes, and placing
 * items by a user mapping. sample() interleaves its categories, and several index expectations
 * depend on that layout.
 */
#include "Transfer/Model/TransferManifest.h"

#include "Transfer/Wire/TransferError.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

namespace zuvo {
namespace {

using Item = TransferManifest::FileItem;
using Status = TransferManifest::FileTransferStatus;

// The absolute path is the relative one with its first two characters, the "~/", dropped and the
// rest put under a fixed home.
Item item(const QString& path, const QString& category, quint64 size = 10)
{
    Item out;
    out.relativePath = path;
    out.absolutePath = QStringLiteral("/home/ann/") + path.mid(2);
    out.size = size;
    out.categoryID = category;
    return out;
}

// Items alternate userFiles, applicationData, userFiles, so the category indexes are {0, 2} and
// {1}; totalSize is set by hand to 3 + 5 + 7 = 15.
TransferManifest sample()
{
    TransferManifest m;
    m.transferID = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    m.sourceHostname = QStringLiteral("ann-laptop");
    m.categoryIDs = {QStringLiteral("userFiles"), QStringLiteral("applicationData")};
    m.categoryOrder = m.categoryIDs;
    m.createdAt = QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53), Qt::UTC);
    m.appendItem(item(QStringLiteral("~/Documents/a.txt"), QStringLiteral("userFiles"), 3));
    m.appendItem(item(QStringLiteral("~/Library/Preferences/x.plist"), QStringLiteral("applicationData"), 5));
    m.appendItem(item(QStringLiteral("~/Documents/b.txt"), QStringLiteral("userFiles"), 7));
    m.totalSize = 15;
    return m;
}

// Every field of every item, through the item's own field list: item equality looks only at the
// path, and a field added to the list is compared too.
void expectSameItems(const TransferManifest& a, const TransferManifest& b)
{
    ASSERT_EQ(a.itemCount(), b.itemCount());
    for (qsizetype i = 0; i < a.itemCount(); ++i) {
        // The first walk collects the address of each of b's fields in field order.
        std::vector<const void*> others;
        Item::fields(b.item(i), [&](const char*, const auto& member) { others.push_back(&member); });
        size_t k = 0;
        Item::fields(a.item(i), [&](const char* key, const auto& member) {
            // Casts back to the type of a's field at the same position; this holds because both
            // walks call Item::fields on an Item and so visit the same fields in the same order.
            const auto& other = *static_cast<const std::decay_t<decltype(member)>*>(others.at(k++));
            EXPECT_EQ(member, other) << "item " << i << ", " << key;
        });
    }
}

TEST(TransferManifestJson, RoundTripsWithAndWithoutOptionalFields)
{
    TransferManifest m = sample();
    // Item 1 gets every optional field, so the round trip covers them present as well as absent.
    m.modifyItem(1, [](Item& i) {
        i.sha256Hash = QString(64, QLatin1Char('a'));
        i.destinationPath = QStringLiteral("~/Library/Preferences/y.plist");
        i.mode = 0644;
        i.sourceModified = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);
        i.transferStatus = Status::inProgress;
        i.bytesTransferred = 2;
    });
    m.modifyItem(2, [](Item& i) { i.transferStatus = Status::failed; });

    const TransferManifest back = TransferManifest::decoded(m.encoded());
    EXPECT_EQ(back.transferID, m.transferID);
    EXPECT_EQ(back.sourceHostname, m.sourceHostname);
    EXPECT_EQ(back.totalSize, m.totalSize);
    EXPECT_EQ(back.categoryIDs, m.categoryIDs);
    EXPECT_EQ(back.categoryOrder, m.categoryOrder);
    EXPECT_EQ(back.createdAt, m.createdAt);
    expectSameItems(back, m);
    // The decoded copy is indexed like the original.
    EXPECT_EQ(back.indexOfPath(QStringLiteral("~/Documents/b.txt")), 2);
    // Decoding rebuilds the indexes: the path and category look-ups work on the copy without
    // further calls.
    EXPECT_EQ(back.indexesForCategory(QStringLiteral("userFiles")), (QList<qsizetype>{0, 2}));
}

TEST(TransferManifestJson, EncodedFormHasSortedKeysEscapedSlashesAndNoAbsentOptionals)
{
    const QByteArray text = sample().encoded();
    ASSERT_TRUE(text.startsWith('{'));
    // Top-level keys are expected in alphabetical order.
    const QList<QByteArray> keys{"\"categoryIDs\"", "\"categoryOrder\"", "\"createdAt\"", "\"items\"",
                                 "\"sourceHostname\"", "\"totalSize\"", "\"transferID\""};
    qsizetype last = -1;
    for (const QByteArray& key : keys) {
        const qsizetype at = text.indexOf(key);
        ASSERT_GT(at, last) << key.constData();
        last = at;
    }
    const QList<QByteArray> itemKeys{"\"absolutePath\"", "\"bytesTransferred\"", "\"categoryID\"",
                                     "\"isTransferred\"", "\"relativePath\"", "\"size\"", "\"transferStatus\""};
    // Item keys are searched from "items" onward, each after the last, so in effect the first
    // item's key order is checked.
    last = text.indexOf("\"items\"");
    for (const QByteArray& key : itemKeys) {
        const qsizetype at = text.indexOf(key, last);
        ASSERT_GT(at, last) << key.constData();
        last = at;
    }
    // Slashes are written escaped as \/.
    EXPECT_TRUE(text.contains("\"~\\/Documents\\/a.txt\""));
    EXPECT_TRUE(text.contains("\"createdAt\": \"2026-03-14T09:26:53Z\""));
    // Absent optionals are left out, and "null" appears nowhere in the text.
    for (const char* absent : {"sha256Hash", "destinationPath", "mode", "sourceModified", "null"})
        EXPECT_FALSE(text.contains(absent)) << absent;
}

TEST(TransferManifestJson, AcceptsUnescapedSlashesNullOptionalsAndUnknownKeys)
{
    // Unescaped slashes, null optionals and the unknown "extra" key are all accepted by the
    // decoder.
    const QByteArray text = R"({"transferID":"T","sourceHostname":"h","totalSize":1,"categoryIDs":[],
        "categoryOrder":[],"createdAt":"2026-01-01T00:00:00Z","extra":true,"items":[{"relativePath":"~/a/b",
        "absolutePath":"/x","size":1,"categoryID":"userFiles","isTransferred":false,"bytesTransferred":0,
        "transferStatus":"pending","mode":null,"sha256Hash":null,"destinationPath":null,"sourceModified":null}]})";
    const TransferManifest m = TransferManifest::decoded(text);
    ASSERT_EQ(m.itemCount(), 1);
    EXPECT_EQ(m.item(0).relativePath, QStringLiteral("~/a/b"));
    EXPECT_FALSE(m.item(0).mode);
}

TEST(TransferManifestJson, MalformedManifestsFailToDecode)
{
    const Json good = json::parse(sample().encoded());
    struct Case {
        const char* name;
        std::function<void(Json&)> spoil;
    };
    // Optional keys such as folders and unlisted are still type-checked when present.
    const std::vector<Case> cases{
        {"missing categoryOrder", [](Json& j) { j.erase("categoryOrder"); }},
        {"missing createdAt", [](Json& j) { j.erase("createdAt"); }},
        {"item without isTransferred", [](Json& j) { j["items"][1].erase("isTransferred"); }},
        {"item without relativePath", [](Json& j) { j["items"][0].erase("relativePath"); }},
        {"unknown status", [](Json& j) { j["items"][0]["transferStatus"] = "paused"; }},
        {"status in other case", [](Json& j) { j["items"][0]["transferStatus"] = "Completed"; }},
        {"negative size", [](Json& j) { j["items"][0]["size"] = -1; }},
        {"fractional size", [](Json& j) { j["items"][0]["size"] = 1.5; }},
        {"mode out of range", [](Json& j) { j["items"][0]["mode"] = 70000; }},
        {"size as text", [](Json& j) { j["items"][0]["size"] = "3"; }},
        {"isTransferred as number", [](Json& j) { j["items"][0]["isTransferred"] = 0; }},
        {"date with fraction", [](Json& j) { j["createdAt"] = "2026-03-14T09:26:53.5Z"; }},
        {"items not an array", [](Json& j) { j["items"] = Json::object(); }},
        {"items a number", [](Json& j) { j["items"] = 5; }},
        {"an item not an object", [](Json& j) { j["items"][1] = "~/a"; }},
        {"folders not a list", [](Json& j) { j["folders"] = 5; }},
        {"entries not taken not a list", [](Json& j) { j["unlisted"] = "~/a"; }},
        {"no items", [](Json& j) { j.erase("items"); }},
        {"not an object", [](Json& j) { j = Json::array(); }},
        {"a bare value", [](Json& j) { j = 3; }},
    };
    for (const Case& c : cases) {
        Json spoilt = good;
        c.spoil(spoilt);
        // The generic decoding and the item-by-item one refuse the same manifests.
        EXPECT_THROW(TransferManifest::decoded(json::dump(spoilt)), JsonError) << c.name;
        EXPECT_THROW(json::decode<TransferManifest>(json::dump(spoilt)), JsonError) << c.name;
    }
    // Broken text: cut short, two values, empty input, and an item that is not a complete object.
    for (const char* broken : {"{\"transferID\":", "{} {}", "", "{\"items\":[{]}"})
        EXPECT_THROW(TransferManifest::decoded(broken), JsonError) << broken;
    try {
        Json spoilt = good;
        spoilt["items"][1]["size"] = "3";
        TransferManifest::decoded(json::dump(spoilt));
        ADD_FAILURE();
    } catch (const JsonError& error) {
        // The error path gives the item's index and the field's name.
        EXPECT_EQ(error.path(), "items[1].size") << "the error names the item and its field";
    }
}

TEST(TransferManifestJson, TheSourcesConflictPolicyTravelsWhenItIsSet)
{
    TransferManifest m = sample();
    // Left out when unset, so a manifest without a policy encodes and decodes as before.
    EXPECT_FALSE(m.encodedCompact().contains("conflictPolicy")) << "a manifest without it behaves as before";
    EXPECT_FALSE(TransferManifest::decoded(m.encodedCompact()).conflictPolicy);
    m.conflictPolicy = ConflictPolicy::keepNewer;
    EXPECT_TRUE(m.encodedCompact().contains("\"conflictPolicy\":\"keepNewer\""));
    EXPECT_EQ(TransferManifest::decoded(m.encodedCompact()).conflictPolicy, ConflictPolicy::keepNewer);
    Json unknown = json::parse(m.encodedCompact());
    unknown["conflictPolicy"] = "newest";
    // A policy name the decoder does not know is refused, not ignored.
    EXPECT_THROW(TransferManifest::decoded(json::dump(unknown)), JsonError);
}

// Folders and what the listing did not take travel only when there are any, so a peer that does
// not know them reads the manifest as before; both are read and written element by element.
TEST(TransferManifestJson, FoldersAndEntriesNotTakenTravelWhenThereAreAny)
{
    TransferManifest m = sample();
    for (const QByteArray& text : {m.encoded(), m.encodedCompact()}) {
        EXPECT_FALSE(text.contains("folders"));
        EXPECT_FALSE(text.contains("unlisted"));
    }
    // Mode 04700 octal is 4·512 + 7·64 = 2496, the number written in the compact text below.
    const TransferManifest::FolderItem privateFolder{QStringLiteral("~/Documents/Private"), QStringLiteral("userFiles"),
                                                     quint16(04700),
                                                     QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC)};
    const TransferManifest::FolderItem empty{QStringLiteral("~/Documents/Empty"), QStringLiteral("userFiles"),
                                             std::nullopt, std::nullopt};
    m.folders = {privateFolder, empty};
    m.unlisted = {{QStringLiteral("~/Documents/link"), QStringLiteral("userFiles"),
                   QStringLiteral("A symbolic link: not moved")}};

    // The hand-written compact text must equal the generic encoder's, byte for byte.
    EXPECT_EQ(m.encodedCompact(), json::encode(m, json::Format::Compact));
    EXPECT_TRUE(m.encodedCompact().contains(
        R"("folders":[{"categoryID":"userFiles","mode":2496,"modified":"2024-05-06T07:08:09Z","relativePath":"~\/Documents\/Private"},)"));
    // Three decoding routes, from compact and pretty text, must all give the same folders, entries
    // and items.
    for (const TransferManifest& back : {TransferManifest::decoded(m.encodedCompact()),
                                         TransferManifest::decoded(m.encoded()),
                                         json::decode<TransferManifest>(m.encodedCompact())}) {
        EXPECT_EQ(back.folders, m.folders);
        EXPECT_EQ(back.unlisted, m.unlisted);
        expectSameItems(back, m);
    }
    // The setuid bit 04000 is masked off, leaving 0700.
    EXPECT_EQ(privateFolder.permissionBits(), quint16(0700)) << "never setuid, setgid or sticky from the peer";
    EXPECT_EQ(m.foldersOfCategory(QStringLiteral("userFiles")).size(), 2);
    EXPECT_TRUE(m.foldersOfCategory(QStringLiteral("applicationData")).isEmpty());
    EXPECT_EQ(m.unlistedOfCategory(QStringLiteral("userFiles")), m.unlisted);

    Json spoilt = json::parse(m.encodedCompact());
    // A folder missing its path is refused with an error path naming the folder's index and the
    // field.
    spoilt["folders"][1].erase("relativePath");
    try {
        TransferManifest::decoded(json::dump(spoilt));
        ADD_FAILURE() << "a folder without its path";
    } catch (const JsonError& error) {
        EXPECT_EQ(error.path(), "folders[1].relativePath");
    }
}

TEST(TransferManifestJson, TheCompactTextIsTheGenericCodingsWrittenItemByItemAndReadBackTheSame)
{
    TransferManifest m = sample();
    m.modifyItem(0, [](auto& item) {
        // Quote, non-ASCII, backslash and slash in one path exercise every escaping case of the
        // compact writer.
        item.relativePath = QStringLiteral("~/Documents/\"quoted\" é \\ /");
        item.sourceModified = QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC);
    });
    EXPECT_EQ(m.encodedCompact(), json::encode(m, json::Format::Compact));
    const TransferManifest back = TransferManifest::decoded(m.encodedCompact());
    EXPECT_EQ(json::encode(back), json::encode(m));
    // Index 1 is found through the look-up, proving the decoded copy's indexes were built.
    EXPECT_EQ(back.indexOfPath(m.item(1).relativePath), 1) << "the indexes are built";
    // Keys in any order, the items first.
    const QByteArray itemsFirst = R"({"items":[],"transferID":"T","sourceHostname":"h","totalSize":0,
        "categoryIDs":[{"nested":[1,{"a":[]}]}],"categoryOrder":[],"createdAt":"2026-01-01T00:00:00Z"})";
    try {
        TransferManifest::decoded(itemsFirst);
        ADD_FAILURE() << "a category list of objects";
    } catch (const JsonError& error) {
        EXPECT_EQ(error.path(), "categoryIDs[0]");
    }
    // An unknown key with a nested value is skipped whole, and the keys after it are still read.
    const QByteArray reordered = R"({"items":[],"extra":{"nested":[1,{"a":[]}]},"transferID":"T",
        "sourceHostname":"h","totalSize":0,"categoryIDs":[],"categoryOrder":[],"createdAt":"2026-01-01T00:00:00Z"})";
    EXPECT_EQ(TransferManifest::decoded(reordered).transferID, "T");

    TransferManifest empty = sample();
    // With no items, the compact text still matches the generic encoding.
    empty.setItems({});
    EXPECT_EQ(empty.encodedCompact(), json::encode(empty, json::Format::Compact));
}

TEST(TransferManifestJson, APeersManifestMustCarryASafeTransferIdentifier)
{
    // A valid identifier passes and survives the peer decoding unchanged.
    EXPECT_EQ(TransferManifest::decodedFromPeer(sample().encoded()).transferID, sample().transferID);
    for (const char* id : {"../../x", "", "a/b", "x.json"}) {
        TransferManifest m = sample();
        m.transferID = QString::fromUtf8(id);
        try {
            TransferManifest::decodedFromPeer(m.encoded());
            ADD_FAILURE() << id << " accepted";
        } catch (const TransferError& e) {
            // A bad identifier is reported as an invalid message carrying this exact text, not as
            // a JSON error.
            EXPECT_EQ(e, TransferError::invalidMessage(QStringLiteral("Invalid transfer identifier"))) << id;
        }
    }
    // An empty object fails as JSON before any identifier check.
    EXPECT_THROW(TransferManifest::decodedFromPeer("{}"), JsonError);
}

TEST(TransferManifest, ItemsForCategoryAreExactAndInManifestOrder)
{
    const TransferManifest m = sample();
    const auto files = m.itemsForCategory(QStringLiteral("userFiles"));
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].relativePath, QStringLiteral("~/Documents/a.txt"));
    EXPECT_EQ(files[1].relativePath, QStringLiteral("~/Documents/b.txt"));
    // Category matching is case-sensitive, and an unknown category gives an empty list.
    EXPECT_TRUE(m.itemsForCategory(QStringLiteral("userfiles")).isEmpty());
    EXPECT_TRUE(m.itemsForCategory(QStringLiteral("keychain")).isEmpty());
    EXPECT_TRUE(m.indexesForCategory(QStringLiteral("keychain")).isEmpty());
}

TEST(TransferManifest, PathLookUpFindsTheFirstItemOfAPath)
{
    TransferManifest m = sample();
    // A second item with the same path is appended at index 3 with size 99.
    m.appendItem(item(QStringLiteral("~/Documents/a.txt"), QStringLiteral("applicationData"), 99));
    // The look-up returns the first item of a path, the one of size 3.
    EXPECT_EQ(m.indexOfPath(QStringLiteral("~/Documents/a.txt")), 0);
    ASSERT_NE(m.itemForPath(QStringLiteral("~/Documents/a.txt")), nullptr);
    EXPECT_EQ(m.itemForPath(QStringLiteral("~/Documents/a.txt"))->size, 3u);
    EXPECT_EQ(m.indexOfPath(QStringLiteral("~/Documents/A.txt")), -1);
    EXPECT_EQ(m.itemForPath(QStringLiteral("~/missing")), nullptr);
    EXPECT_EQ(m.indexesForCategory(QStringLiteral("applicationData")), (QList<qsizetype>{1, 3}));

    // Changing an item's path or category keeps the look-ups right.
    m.modifyItem(0, [](Item& i) {
        i.relativePath = QStringLiteral("~/Documents/renamed.txt");
        i.categoryID = QStringLiteral("keychain");
    });
    EXPECT_EQ(m.indexOfPath(QStringLiteral("~/Documents/a.txt")), 3);
    EXPECT_EQ(m.indexOfPath(QStringLiteral("~/Documents/renamed.txt")), 0);
    EXPECT_EQ(m.indexesForCategory(QStringLiteral("userFiles")), (QList<qsizetype>{2}));
    EXPECT_EQ(m.indexesForCategory(QStringLiteral("keychain")), (QList<qsizetype>{0}));
}

TEST(TransferManifest, MarksChangeOnlyItemsInRange)
{
    TransferManifest m = sample();
    m.modifyItem(0, [](Item& i) { i.bytesTransferred = 1; });
    // Indexes below 0, equal to the count, or far beyond are ignored without error.
    for (const qsizetype bad : {qsizetype(-1), m.itemCount(), qsizetype(1000)}) {
        m.markFileCompleted(bad);
        m.markFileSkipped(bad);
    }
    expectSameItems(m, [] {
        TransferManifest s = sample();
        s.modifyItem(0, [](Item& i) { i.bytesTransferred = 1; });
        return s;
    }());

    // Skipping keeps the bytes counted so far and does not mark the item transferred.
    m.markFileSkipped(0);
    EXPECT_EQ(m.item(0).transferStatus, Status::skipped);
    EXPECT_FALSE(m.item(0).isTransferred);
    EXPECT_EQ(m.item(0).bytesTransferred, 1u);

    // Completing marks the item transferred and sets its byte count to its size, 7.
    m.markFileCompleted(2);
    EXPECT_EQ(m.item(2).transferStatus, Status::completed);
    EXPECT_TRUE(m.item(2).isTransferred);
    EXPECT_EQ(m.item(2).bytesTransferred, 7u);
}

TEST(TransferManifest, ItemsAreTheSameItemWhenTheirPathsAre)
{
    const Item a = item(QStringLiteral("~/x"), QStringLiteral("userFiles"), 1);
    const Item b = item(QStringLiteral("~/x"), QStringLiteral("keychain"), 2);
    // Equality looks only at the relative path: category and size differ here.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, item(QStringLiteral("~/y"), QStringLiteral("userFiles"), 1));
}

TEST(TransferManifest, ModesFromThePeerKeepOnlyPermissionBits)
{
    Item i = item(QStringLiteral("~/x"), QStringLiteral("userFiles"));
    EXPECT_FALSE(i.permissionBits());
    i.mode = 04755;
    // Only the permission bits 0777 are kept, so 04755 gives 0755.
    EXPECT_EQ(i.permissionBits(), 0755);
    i.mode = 07777;
    EXPECT_EQ(i.permissionBits(), 0777);
}

TEST(TransferManifest, ApplyUserMappingPlacesByUserFolderAloneNeverByTheRewriteRules)
{
    // ann's German desktop keeps its documents in ~/Dokumente; bob's English one in ~/Documents.
    UserMapping mapping{QStringLiteral("ann"), QStringLiteral("/home/ann"), QStringLiteral("bob"),
                        QStringLiteral("/home/bob"), false,
                        {{QStringLiteral("/home/ann/Dokumente"), QStringLiteral("/home/bob/Documents")},
                         {QStringLiteral("/home/ann"), QStringLiteral("/home/bob")},
                         {QStringLiteral("/home/ann"), QStringLiteral("/home/bob")}}};
    mapping.userFolders = UserFolderMove({{QStringLiteral("documents"), QStringLiteral("~/Dokumente")}},
                                         {{QStringLiteral("documents"), QStringLiteral("~/Documents")}});
    struct Case {
        const char* path;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases{
        {"~/Dokumente/a.txt", QStringLiteral("~/Documents/a.txt")},
        // A leftover folder's file whose place the documents' own takes lands beside it.
        {"~/Documents/a.txt", QStringLiteral("~/Documents/a (from Documents).txt")},
        // A backup of both homes keeps its two copies apart.
        {"~/old/home/ann/x", std::nullopt},
        {"~/old/home/bob/x", std::nullopt},
        {"~/.config/app/settings.ini", std::nullopt},
    };
    TransferManifest m = sample();
    QList<Item> items;
    for (const Case& c : cases)
        items.append(item(QString::fromUtf8(c.path), QStringLiteral("userFiles")));
    m.setItems(items);
    // applyUserMapping returns the entries placed beside another file; here only one.
    const QList<SharedPlace> beside = m.applyUserMapping(mapping).entries();
    ASSERT_EQ(beside.size(), 1);
    EXPECT_EQ(beside.first().relativePath, "~/Documents/a.txt");
    for (qsizetype i = 0; i < qsizetype(cases.size()); ++i) {
        // Only paths under a mapped user folder get a destination; the others keep none, and every
        // relative path is left unchanged.
        EXPECT_EQ(m.item(i).destinationPath, cases[size_t(i)].expected) << cases[size_t(i)].path;
        EXPECT_EQ(m.item(i).relativePath, QString::fromUtf8(cases[size_t(i)].path));
    }
}

TEST(TransferManifest, ApplyUserMappingReplacesEarlierDestinations)
{
    TransferManifest m = sample();
    m.modifyItem(0, [](Item& i) { i.destinationPath = QStringLiteral("~/old"); });
    // A mapping with no user folders clears an earlier destination, and the placement path falls
    // back to the relative path.
    m.applyUserMapping(UserMapping{QStringLiteral("a"), QStringLiteral("/h"), QStringLiteral("b"), QStringLiteral("/g"), false, {}});
    EXPECT_FALSE(m.item(0).destinationPath);
    EXPECT_EQ(m.item(0).placementPath(), m.item(0).relativePath);
}

} // namespace
} // namespace zuvo
