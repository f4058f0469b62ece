/*
 * Tests the checkpoint record kept on disk for each transfer: save() writes one JSON file named
 * after the transfer identifier into the transfers folder, load() and listAll() read such files
 * back, and remove() deletes one. SetUp removes the whole folder, so every test starts from
 * nothing. The put, ids and files helpers plant raw files, read identifiers in the order given,
 * and list what is really on disk. Together the tests pin down the file's mode, key order and time
 * format, the listing's order and what it skips, the identifier rule that keeps every path inside
 * the folder, and how strictly a record decodes.
 */
#include "Transfer/Model/ResumeState.h"

#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zuvo {
namespace {

// A whole-second UTC time, used as every record's creation time and default update time; results
// are compared against it after a save, so it must carry no milliseconds.
const QDateTime kT0(QDate(2025, 3, 14), QTime(9, 26, 53), Qt::UTC);

// Sets only the identifier, host and the two times and leaves every other field at its default,
// which the test for keys left out relies on.
ResumeState record(const QString& id, const QDateTime& updated = kT0)
{
    ResumeState state;
    state.transferID = id;
    state.sourceHostname = QStringLiteral("ann-laptop");
    state.createdAt = kT0;
    state.updatedAt = updated;
    return state;
}

// Builds the folder path straight from the standard data location rather than from ResumeState, so
// the tests also check that ResumeState really uses this place; if the folder moves, these tests
// fail.
QString transfersPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/zuvo/transfers");
}

// Each test starts without a checkpoint folder.
class Checkpoints : public ::testing::Test {
protected:
    // Removing the folder, not just emptying it, is what lets the first test see listAll create it
    // again.
    void SetUp() override { QDir(transfersPath()).removeRecursively(); }

    // Writes bytes exactly as given, bypassing save(), so tests can plant files save() would never
    // write; an ASSERT failing inside this void helper returns only from the helper, not from the
    // test.
    static void put(const QString& name, const QByteArray& content)
    {
        QFile file(ResumeState::transfersDirectory() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Keeps listAll's order, so comparing the result with a list also checks the order.
    static QStringList ids(const QList<ResumeState>& states)
    {
        QStringList out;
        for (const ResumeState& s : states)
            out.append(s.transferID);
        return out;
    }
    // Hidden files are included and names are sorted, so a dot-file or stray temporary file left
    // by a save makes the comparisons fail.
    static QStringList files()
    {
        return QDir(transfersPath()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

// The folder must be absent first; listing then finds nothing but leaves the folder created.
TEST_F(Checkpoints, ListingAMissingFolderCreatesItAndFindsNothing)
{
    ASSERT_FALSE(QFileInfo::exists(transfersPath()));
    EXPECT_TRUE(ResumeState::listAll().isEmpty());
    EXPECT_TRUE(QFileInfo(transfersPath()).isDir());
}

TEST_F(Checkpoints, SavedRecordsReadBackAndTheFileIsPrivateSortedAndPretty)
{
    ResumeState state = record(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    state.completedFiles = {QStringLiteral("~/Documents/a.txt"), QStringLiteral("~/Documents/b.txt")};
    state.completedCategories = {QStringLiteral("userFiles")};
    // All four fields of the file in progress are set, so each of its nested keys shows up in the
    // key-order check below.
    state.inProgressFile = ResumeState::InProgressFile{QStringLiteral("~/Movies/big.mov"), QStringLiteral("userFiles"), 41, 99'000'000};
    state.totalBytesReceived = 99'000'000;
    QString error;
    ASSERT_TRUE(state.save(&error)) << error.toStdString();

    // Whole-record equality, so every field set above must survive the round trip.
    EXPECT_EQ(ResumeState::load(state.transferID), state);
    // Dereferencing is sound only because the identifier is valid; the name is the identifier plus
    // ".json".
    const QString path = *ResumeState::filePath(state.transferID);
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF.json"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // Masking with 0777 drops the file-type bits, leaving owner read and write only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Expected order: keys sorted at each level, with the file in progress's own keys, also
    // sorted, sitting between "inProgressFile" and "sourceHostname".
    const QList<QByteArray> keys{"completedCategories", "completedFiles", "createdAt", "inProgressFile",
                                 "bytesReceived", "categoryID", "lastAcknowledgedChunk", "relativePath",
                                 "sourceHostname", "totalBytesReceived", "transferID", "updatedAt"};
    // Starting at -1 lets the first key sit at offset 0; a missing key gives indexOf -1, which
    // fails the ASSERT_GT.
    qsizetype last = -1;
    for (const QByteArray& key : keys) {
        const qsizetype at = text.indexOf("\"" + key + "\"");
        ASSERT_GT(at, last) << key.constData();
        last = at;
    }
    EXPECT_TRUE(text.contains("\n")) << "written pretty-printed";
    // The pretty form puts a space after the colon, and the time is written to whole seconds with
    // a Z suffix.
    EXPECT_TRUE(text.contains("\"updatedAt\": \"2025-03-14T09:26:53Z\""));
}

TEST_F(Checkpoints, ARecordWithoutAFileInProgressReceivedHashesOrFilesPlacedBesideHasNoSuchKey)
{
    ResumeState state = record(QStringLiteral("A1"));
    ASSERT_TRUE(state.save());
    // With no file in progress and empty maps, these keys are left out entirely rather than
    // written as null or empty.
    for (const char* key : {"inProgressFile", "receivedHashes", "placedBeside"})
        EXPECT_FALSE(state.encoded().contains(key)) << key;
    const auto back = ResumeState::load(QStringLiteral("A1"));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->inProgressFile);
    EXPECT_TRUE(back->receivedHashes.empty());
    EXPECT_TRUE(back->placedBeside.empty());

    // Once they have entries, both maps are written and read back intact.
    state.receivedHashes = {{QStringLiteral("~/.zshrc"), QString(64, QLatin1Char('a'))}};
    state.placedBeside = {{QStringLiteral("~/Documents/x.txt"), QStringLiteral("~/Documents/x (from Documents).txt")}};
    ASSERT_TRUE(state.save());
    EXPECT_EQ(ResumeState::load(QStringLiteral("A1")), state);
}

TEST_F(Checkpoints, FractionsOfASecondAreCutWhenSaved)
{
    const ResumeState state = record(QStringLiteral("A1"), kT0.addMSecs(750));
    ASSERT_TRUE(state.save());
    // The 750 ms are cut, not rounded: the record reads back as exactly kT0, not one second later.
    EXPECT_EQ(ResumeState::load(QStringLiteral("A1"))->updatedAt, kT0);
}

TEST_F(Checkpoints, SavingAgainReplacesTheFile)
{
    ResumeState state = record(QStringLiteral("A1"));
    ASSERT_TRUE(state.save());
    state.completedFiles.append(QStringLiteral("~/x"));
    ASSERT_TRUE(state.save());
    // One file only: a second save overwrites the first and leaves nothing else behind, hidden
    // files included.
    EXPECT_EQ(files(), QStringList{QStringLiteral("A1.json")});
    EXPECT_EQ(ResumeState::load(QStringLiteral("A1"))->completedFiles, QStringList{QStringLiteral("~/x")});
}

TEST_F(Checkpoints, ListingSkipsWhatDoesNotReadAsACheckpointOfItsName)
{
    ASSERT_TRUE(record(QStringLiteral("good")).save());
    // An upper-case extension is not taken as a checkpoint, though the content is a valid record.
    put(QStringLiteral("CAPS.JSON"), record(QStringLiteral("CAPS")).encoded());
    put(QStringLiteral("notes.txt"), "hello");
    put(QStringLiteral("broken.json"), "{\"transferID\": ");
    // Fractional seconds in the text are refused on reading, although save() only ever writes
    // whole seconds.
    put(QStringLiteral("fraction.json"), QByteArray(record(QStringLiteral("fraction")).encoded())
                                             .replace("09:26:53Z", "09:26:53.250Z"));
    // A valid record whose identifier differs from its file's name is skipped.
    put(QStringLiteral("other.json"), record(QStringLiteral("someone-else")).encoded());
    // The empty name fails the identifier rule.
    put(QStringLiteral(".json"), record(QString()).encoded());
    // A directory ending in .json is not read as a file.
    QDir(transfersPath()).mkdir(QStringLiteral("folder.json"));
    EXPECT_EQ(ids(ResumeState::listAll()), QStringList{QStringLiteral("good")});
    // load() refuses the same files listAll skipped, and a missing file gives an empty result
    // instead of an error.
    EXPECT_FALSE(ResumeState::load(QStringLiteral("fraction")));
    EXPECT_FALSE(ResumeState::load(QStringLiteral("other")));
    EXPECT_FALSE(ResumeState::load(QStringLiteral("missing")));
}

TEST_F(Checkpoints, ListingPutsTheNewestFirst)
{
    ASSERT_TRUE(record(QStringLiteral("a-old"), kT0).save());
    ASSERT_TRUE(record(QStringLiteral("b-new"), kT0.addSecs(1)).save());
    ASSERT_TRUE(record(QStringLiteral("c-old"), kT0).save());
    ASSERT_TRUE(record(QStringLiteral("d-newest"), kT0.addDays(1)).save());
    // Newest update first; the two with equal times come out in name order.
    EXPECT_EQ(ids(ResumeState::listAll()), (QStringList{QStringLiteral("d-newest"), QStringLiteral("b-new"),
                                                        QStringLiteral("a-old"), QStringLiteral("c-old")}));
}

TEST_F(Checkpoints, RemovingDeletesOneFileAndIgnoresMissingOnes)
{
    ASSERT_TRUE(record(QStringLiteral("A1")).save());
    ASSERT_TRUE(record(QStringLiteral("B2")).save());
    // Removing the same identifier twice, or one never saved, is silent and leaves the other file
    // alone.
    ResumeState::remove(QStringLiteral("A1"));
    ResumeState::remove(QStringLiteral("A1"));
    ResumeState::remove(QStringLiteral("never-saved"));
    EXPECT_EQ(files(), QStringList{QStringLiteral("B2.json")});
}

TEST_F(Checkpoints, OnlySafeIdentifiersNameFiles)
{
    struct Case {
        QString id;
        bool valid;
    };
    // The accepted cases use letters, digits and hyphens from 1 to 64 characters; 65 characters,
    // empty, slash, dot, space, underscore, non-ASCII and NUL are all refused.
    const std::vector<Case> cases{
        {QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"), true},
        {QStringLiteral("a"), true},
        {QString(64, QLatin1Char('z')), true},
        {QString(65, QLatin1Char('z')), false},
        {QString(), false},
        {QStringLiteral("../../x"), false},
        {QStringLiteral("../transfers/x"), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("a.b"), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("x y"), false},
        {QStringLiteral("a_b"), false},
        {QStringLiteral("é"), false},
        {QStringLiteral("a") + QChar(0), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResumeState::isValidTransferID(c.id), c.valid) << c.id.toStdString();
        // filePath is empty exactly when the identifier is refused.
        EXPECT_EQ(ResumeState::filePath(c.id).has_value(), c.valid) << c.id.toStdString();
        if (c.valid)
            continue;
        QString error;
        // save() fails with this exact message for each refused identifier.
        EXPECT_FALSE(record(c.id).save(&error)) << c.id.toStdString();
        EXPECT_EQ(error, QStringLiteral("Invalid transfer identifier"));
        EXPECT_FALSE(ResumeState::load(c.id));
    }
    // No refused identifier left a file behind.
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(Checkpoints, AnUnsafeIdentifierNeverReachesFilesOutsideTheFolder)
{
    // The target sits in the transfers folder's parent, the file "../victim" would reach if the
    // identifier were joined onto the folder path unchecked.
    const QString outside = QFileInfo(transfersPath()).path() + QStringLiteral("/victim.json");
    ResumeState::transfersDirectory();
    {
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(record(QStringLiteral("victim")).encoded());
    }
    ResumeState::remove(QStringLiteral("../victim"));
    // remove, load and save with the climbing identifier all leave the outside file untouched and
    // unread.
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_FALSE(ResumeState::load(QStringLiteral("../victim")));
    EXPECT_FALSE(record(QStringLiteral("../victim")).save());
    QFile::remove(outside);
}

TEST_F(Checkpoints, DecodingIsStrict)
{
    // Each case below spoils a fresh copy of a valid encoding, so only one thing is wrong at a
    // time.
    const Json good = json::parse(record(QStringLiteral("A1")).encoded());
    const std::vector<std::pair<const char*, std::function<void(Json&)>>> cases{
        {"missing totalBytesReceived", [](Json& j) { j.erase("totalBytesReceived"); }},
        {"missing completedCategories", [](Json& j) { j.erase("completedCategories"); }},
        {"negative total", [](Json& j) { j["totalBytesReceived"] = -5; }},
        {"chunk index beyond 32 bits",
         [](Json& j) {
             // 4294967296 is 2^32, one past the largest 32-bit value, so the chunk index overflows
             // and is refused.
             j["inProgressFile"] = Json{{"relativePath", "~/a"}, {"categoryID", ""}, {"lastAcknowledgedChunk", 4294967296ull},
                                        {"bytesReceived", 0}};
         }},
        {"file in progress without its category",
         [](Json& j) { j["inProgressFile"] = Json{{"relativePath", "~/a"}, {"lastAcknowledgedChunk", 1}, {"bytesReceived", 0}}; }},
    };
    for (const auto& [name, spoil] : cases) {
        Json spoilt = good;
        spoil(spoilt);
        EXPECT_FALSE(json::tryDecode<ResumeState>(json::dump(spoilt))) << name;
    }
    Json nullFile = good;
    // An explicit null for the file in progress reads as absent, whereas an object missing its
    // category is refused.
    nullFile["inProgressFile"] = nullptr;
    EXPECT_TRUE(json::tryDecode<ResumeState>(json::dump(nullFile)));
}

} // namespace
} // namespace zuvo
