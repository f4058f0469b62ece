/*
 * Tests that text a peer writes is shown as plain text of bounded length, whether PeerText::plain
 * is called directly or the text arrives in a frame, a peer's account or its verification answer.
 * Control, formatting and direction characters, and lone surrogates, are written out as <U+XXXX>,
 * while a joiner inside an emoji stays as it is. Text longer than its limit ends in an ellipsis,
 * and the cut never splits an escape or a surrogate pair. Lists a peer sends keep no more than the
 * transfer could name: the count of entries passed to fromPeer, or kMaxPathRewrites for notes.
 */
#include "Transfer/Wire/FrameReader.h"
#include "Transfer/Wire/PeerText.h"
#include "Transfer/Wire/TransferAccount.h"
#include "Transfer/Wire/VerificationRecord.h"
#include "Transfer/Wire/WireFormat.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zuvo {
namespace {

// What a peer says is shown as what it says: nothing in it breaks a line, hides itself or turns
// the text around it, and it ends within its length.
TEST(PeerText, HiddenCharactersShowAndLongTextsAreCut)
{
    // Each case holds what the peer told, the most UTF-16 units it may take once shown, and what
    // must be shown.
    const struct {
        const char* name;
        QString told;
        // The limit counts the shown text, escapes and ellipsis included. For "ab\ncdef" at 9,
        // "ab" plus the eight-unit escape makes 10. That leaves no room for the escape beside the
        // ellipsis, so the result is "ab…". For "abcd😀" at 5, the pair's two units would make 6,
        // so the result is "abcd…".
        qsizetype most;
        QString shown;
    } cases[] = {
        {"plain words stay", QStringLiteral("Disk full in ~/Documents"), 100,
         QStringLiteral("Disk full in ~/Documents")},
        {"line breaks and tabs", QStringLiteral("one\ntwo\r\tthree"), 100,
         QStringLiteral("one<U+000A>two<U+000D><U+0009>three")},
        {"a right-to-left override", QStringLiteral("invoice\u202Efdp.exe"), 100,
         QStringLiteral("invoice<U+202E>fdp.exe")},
        {"isolates, marks and other invisible formatting", QStringLiteral("a\u2067b\u200Fc\u200Bd\uFEFFe\u2028f"), 100,
         QStringLiteral("a<U+2067>b<U+200F>c<U+200B>d<U+FEFF>e<U+2028>f")},
        {"a nul and an escape", QString::fromUtf16(u"x\u0000y\u001B[2Jz", 8), 100,
         QStringLiteral("x<U+0000>y<U+001B>[2Jz")},
        {"a lone half of a pair", QString(QChar(0xD800)) + QStringLiteral("z"), 100, QStringLiteral("<U+D800>z")},
        {"joiners of an emoji stay", QStringLiteral("\U0001F469\u200D\U0001F4BB ok"), 100,
         QStringLiteral("\U0001F469\u200D\U0001F4BB ok")},
        {"as long as allowed", QStringLiteral("abcdef"), 6, QStringLiteral("abcdef")},
        {"longer: cut, and marked", QStringLiteral("abcdefg"), 6, QStringLiteral("abcde\u2026")},
        {"an escape is never cut in two", QStringLiteral("ab\ncdef"), 9, QStringLiteral("ab\u2026")},
        {"a pair is never cut in two", QStringLiteral("abcd\U0001F600"), 5, QStringLiteral("abcd\u2026")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = PeerText::plain(c.told, c.most);
        EXPECT_EQ(shown, c.shown);
        // The shown text never goes beyond the limit, ellipsis included.
        EXPECT_LE(shown.size(), c.most);
        // Escapes are plain characters and the output already fits, so a second pass must return
        // it unchanged.
        EXPECT_EQ(PeerText::plain(shown, c.most), shown) << "made plain once is plain";
    }
    // An absent text stays absent rather than becoming empty.
    EXPECT_EQ(PeerText::plain(std::optional<QString>()), std::nullopt);
}

// A frame's words come plain out of the reader, whatever the peer wrote.
TEST(PeerText, AFramesWordsComePlainOutOfTheReader)
{
    MessageHeader told;
    told.type = MessageType::error;
    told.errorCode = QStringLiteral("disk_full");
    // A line break and five thousand more characters: longer than kMaxMessage, so the shown
    // message is cut to exactly that length.
    told.errorMessage = QStringLiteral("no\nroom") + QString(5000, QLatin1Char('x'));
    told.spaceFolder = QStringLiteral("~/\u202Etxt.exe");
    TransferAccount account;
    account.destinationHostname = QStringLiteral("new\u202Edesk");
    told.account = account;
    // The whole frame, head and payload, is fed to the reader below as a peer's bytes would
    // arrive.
    const QByteArray frame = WireFormat::encodeMessage(told);

    FrameReader reader;
    std::optional<ReceivedMessage> read;
    // Each pass copies no more than the buffer the reader offers. commit gives the message once
    // the frame is whole, which ends the loop.
    for (qsizetype at = 0; at < frame.size() && !read;) {
        const auto target = reader.buffer();
        const std::size_t count = std::min(target.size(), std::size_t(frame.size() - at));
        std::memcpy(target.data(), frame.constData() + at, count);
        at += qsizetype(count);
        read = reader.commit(count);
    }
    ASSERT_TRUE(read);
    const MessageHeader& header = read->header;
    ASSERT_TRUE(header.errorMessage);
    EXPECT_TRUE(header.errorMessage->startsWith(QStringLiteral("no<U+000A>room")));
    EXPECT_EQ(header.errorMessage->size(), PeerText::kMaxMessage);
    EXPECT_EQ(header.spaceFolder, QStringLiteral("~/<U+202E>txt.exe"));
    EXPECT_EQ(header.account->destinationHostname, QStringLiteral("new<U+202E>desk"));
}

// A peer's account and verification answer keep no more of each list than a sound peer could
// name of the transfer, and their texts come plain.
TEST(PeerText, APeersListsAreKeptWithinTheTransfer)
{
    // Five thousand of each, far more than the seven entries the transfer allows. Each issue path
    // ends in a JSON \n, which must come out escaped.
    QByteArray issues;
    QByteArray hashes;
    QByteArray notes;
    for (int i = 0; i < 5000; ++i) {
        const QByteArray n = QByteArray::number(i);
        issues += QByteArray(i ? "," : "") + R"({"path":"~/f)" + n + R"(\n","categoryID":"userFiles","reason":"r"})";
        hashes += QByteArray(i ? "," : "") + R"({"filePath":"~/f)" + n + R"(","sha256Hash":"00","size":1})";
        notes += QByteArray(i ? "," : "") + R"({"path":"~/n)" + n + R"(","categoryID":"applicationData","reason":"r"})";
    }
    const QByteArray account = R"({"entries":{"categories":[],"fileIssues":[)" + issues
        + R"(],"notMoved":[],"conflicts":[],"verificationMismatches":[],"notes":[)" + notes + "]}}";

    // 7 is how many entries the transfer can account for. The issues keep seven, starting with the
    // first told, "~/f0".
    const std::optional<TransferAccount> settled = TransferAccount::fromPeer(account, 7);
    ASSERT_TRUE(settled && settled->entries);
    ASSERT_EQ(settled->entries->fileIssues.size(), 7);
    EXPECT_EQ(settled->entries->fileIssues.first().path, QStringLiteral("~/f0<U+000A>"));
    EXPECT_EQ(settled->entries->notes.size(), TransferAccount::kMaxPathRewrites) << "bounded as rewrites are";

    const std::optional<VerificationRecord> answer
        = VerificationRecord::fromPeer(R"({"fileHashes":[)" + hashes + R"(],"account":)" + account + "}", 7);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->fileHashes.size(), 7u);
    EXPECT_EQ(answer->account.entries->fileIssues.size(), 7);
    // A fileHashes that is not a list fails the whole answer rather than reading as empty.
    EXPECT_FALSE(VerificationRecord::fromPeer("{\"fileHashes\":7}", 7));
}

} // namespace
} // namespace zuvo
