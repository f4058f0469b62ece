/*
 * Checks that ResumeStateText, a writer told of each change to a checkpoint record, produces
 * exactly the bytes that ResumeState::encoded() gives for the whole record after every step. Each
 * change is a function applied to the record and the text together. completed() records a finished
 * file in the record's maps and tells the text through completed(). other() changes only the
 * record, so those fields must come out right from of(state) alone. After each step a fresh text,
 * reset from the record, must match too, and the final text must decode back to the record.
 */
#include "Transfer/Model/ResumeStateText.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace zuvo {
namespace {

// Whole seconds, so the times code the same whichever path writes them.
const QDateTime kCreated(QDate(2025, 3, 14), QTime(9, 26, 53), Qt::UTC);

// Paths whose text needs escaping, and two whose order differs between UTF-16 (a QString's) and
// UTF-8 (the text's): the emoji's surrogates come before U+FF01 in one and after it in the other.
const QString kSlashes = QStringLiteral("~/Documents/a.txt");
// Quote, backslash and tab each need escaping in JSON text.
const QString kQuotes = QStringLiteral("~/\"quoted\" \\ back\tslash");
// Character 7 is a control character and must be written as an escape.
const QString kControl = QStringLiteral("~/bell") + QChar(7);
const QString kAccents = QStringLiteral("~/résumé/naïve.txt");
const QString kEmoji = QStringLiteral("~/") + QString::fromUcs4(U"\U0001F600") + QStringLiteral(".txt");
const QString kFullWidth = QStringLiteral("~/") + QChar(0xFF01) + QStringLiteral(".txt");

// Unlike the other tests' records, this one sets receivingHome, and its update time is 5 s after
// creation.
ResumeState textRecord()
{
    ResumeState state;
    state.transferID = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    state.sourceHostname = QStringLiteral("ann's/laptop");
    state.receivingHome = QStringLiteral("/home/ann");
    state.createdAt = kCreated;
    state.updatedAt = kCreated.addSecs(5);
    return state;
}

// A change of a record, made to the record and told to its text alike.
using Change = std::function<void(ResumeState&, ResumeStateText&)>;

// An absent optional erases that path's entry, so a file completed again without a hash or stamp
// loses the old one, which the "sent again" case relies on.
Change completed(const QString& path, std::optional<QString> sentAs = std::nullopt,
                 std::optional<QString> receivedHash = std::nullopt, std::optional<QString> placedHash = std::nullopt)
{
    // Captures by value, so the returned change still holds its arguments after this call returns.
    return [=](ResumeState& state, ResumeStateText& text) {
        state.completedFiles.append(path);
        if (sentAs)
            state.sentAs.insert_or_assign(path, *sentAs);
        else
            state.sentAs.erase(path);
        if (receivedHash)
            state.receivedHashes.insert_or_assign(path, *receivedHash);
        else
            state.receivedHashes.erase(path);
        if (placedHash)
            state.placedHashes.insert_or_assign(path, *placedHash);
        else
            state.placedHashes.erase(path);
        // The text takes the received hash before the sent stamp, in the opposite order from this
        // helper's own parameters.
        text.completed(path, receivedHash, sentAs, placedHash);
    };
}

Change other(std::function<void(ResumeState&)> change)
{
    return [change](ResumeState& state, ResumeStateText&) { change(state); };
}

// After every change the text is the one the whole record codes to, byte for byte, and it reads
// back as the record.
TEST(ResumeStateText, IsTheWholeRecordsTextAfterEveryChange)
{
    const std::vector<std::pair<const char*, Change>> changes{
        {"a first file", completed(kSlashes, QStringLiteral("16:1700000000.000000001:2049:77"), std::nullopt,
                                   QString(64, QLatin1Char('1')))},
        {"a file without a stamp", completed(kQuotes)},
        {"a file answered by the bytes received", completed(kControl, QStringLiteral("3:1.000000000:1:2"),
                                                             QString(64, QLatin1Char('a')))},
        {"two files ordered apart in the two encodings",
         [](ResumeState& state, ResumeStateText& text) {
             // The full-width file goes in first, so where the emoji must be inserted depends on
             // which encoding the text sorts by.
             completed(kFullWidth, QStringLiteral("1:2.000000003:4:5"), std::nullopt,
                       QString(64, QLatin1Char('2')))(state, text);
             completed(kEmoji, QStringLiteral("6:7.000000008:9:10"), std::nullopt,
                       QString(64, QLatin1Char('3')))(state, text);
         }},
        {"a file in progress",
         other([](ResumeState& state) {
             state.inProgressFile = ResumeState::InProgressFile{kAccents, QStringLiteral("userFiles"), 41, 99'000'000,
                                                                QStringLiteral(".naïve.txt.zuvo-abcdef"), 100'000'000,
                                                                kCreated};
             state.totalBytesReceived = 99'000'000;
         })},
        {"files among the others, and after them",
         [](ResumeState& state, ResumeStateText& text) {
             // Most names differ from existing paths only near the end, such as a trailing dot or
             // one changed last letter, so each must be inserted right next to its neighbour.
             for (const char* name : {"~/Documents/0.txt", "~/Documents/z.txt", "~/Documents/b.txt", "~/zz",
                                      "~/Documents/a.txt.", "~/Documents/c.txt", "~/\"quoted\" \\ back\tslasi"})
                 completed(QString::fromUtf8(name), QStringLiteral("1:2.000000003:4:5"), std::nullopt,
                           QString(64, QLatin1Char('4')))(state, text);
         }},
        {"a file after all the others", completed(QStringLiteral("~/") + QString::fromUcs4(U"\U0010FFFD"),
                                                  QStringLiteral("5:6.000000007:8:9"), std::nullopt,
                                                  QString(64, QLatin1Char('5')))},
        {"a file sent again, now without its hash and with another stamp",
         completed(kControl, QStringLiteral("4:1.000000000:1:2"))},
        {"the small records",
         other([](ResumeState& state) {
             // These fields change in the record only; the text is not told of them.
             state.completedCategories = {QStringLiteral("userFiles")};
             state.placedBeside = {{kSlashes, QStringLiteral("~/Documents/a (from Dokumente).txt")}};
             state.madeFolders = {QStringLiteral("~/Documents")};
             state.foundFolders = {{QStringLiteral("~/.config"), FolderState{0700, 1700000000}}};
             state.madeFolderPlaces = {QStringLiteral("~/Documents"), QStringLiteral("~/résumé")};
         })},
        {"the placed hashes and the stamps gone", [](ResumeState& state, ResumeStateText& text) {
             // Iterates over a copy, because erasing from the map being walked would invalidate
             // the loop's iterator.
             for (const auto& [path, hash] : std::map<QString, QString>(state.placedHashes)) {
                 state.placedHashes.erase(path);
                 text.setPlacedHash(path, std::nullopt);
             }
             for (const auto& [path, stamp] : std::map<QString, QString>(state.sentAs)) {
                 state.sentAs.erase(path);
                 text.setSentAs(path, std::nullopt);
             }
         }},
    };
    ResumeState state = textRecord();
    ResumeStateText text;
    // reset() takes the whole record as the text's starting point.
    text.reset(state);
    EXPECT_EQ(text.of(state), state.encoded()) << "a new record";
    for (const auto& [name, change] : changes) {
        change(state, text);
        // ASSERT rather than EXPECT, because every later step builds on this text, so the first
        // mismatch ends the test.
        ASSERT_EQ(text.of(state), state.encoded()) << name;
        ResumeStateText anew;
        // A text reset from scratch must give the same bytes as the one changed step by step.
        anew.reset(state);
        EXPECT_EQ(anew.of(state), state.encoded()) << name << ", coded anew";
    }
    EXPECT_EQ(json::decode<ResumeState>(text.of(state)), state);
}

} // namespace
} // namespace zuvo
