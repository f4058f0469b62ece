/*
 * Tests how message headers travel. A frame is a four-byte big-endian length, then the header's
 * JSON, then the payload. encodeHead and decodeHeader must round-trip every field and must match
 * the general json::encode and json::decode byte for byte, including their error messages.
 * Malformed or out-of-range headers must throw JsonError. The TransferAccount a header carries is
 * read leniently when keys are missing, and its path rewrites are capped so the header fits
 * maxHeaderLength. The last checks cover the slower-link rule and the payload limit per message
 * kind. fullHeader's edge-value header is shared by the round-trip test and the general-coding
 * test.
 */
#include "Transfer/Wire/FrameReader.h"
#include "Transfer/Wire/VerificationRecord.h"
#include "Transfer/Wire/WireFormat.h"
#include "support/SampleAccount.h"

#include <gtest/gtest.h>

#include <QtEndian>

namespace zuvo {
namespace {

// Builds a header with many optionals set at edge values: the largest 64-bit and 32-bit numbers,
// non-ASCII paths, quotes inside text, and binary bytes. A round trip through it exercises
// escaping, range checks and base64 at once.
MessageHeader fullHeader()
{
    MessageHeader h;
    h.type = MessageType::verificationResponse;
    h.transferID = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // The largest value a 64-bit unsigned integer holds; decoding must give it back exactly, not
    // rounded.
    h.sequenceNumber = 18446744073709551615ull;
    // Non-ASCII text and a space in the path make the encoder write UTF-8 and the decoder read it
    // back.
    h.filePath = QStringLiteral("~/Documents/ä b/c.txt");
    h.chunkIndex = 4294967295u;
    h.totalChunks = 7;
    // A 64-character hash, the length a hex SHA-256 digest has.
    h.chunkHash = QString(64, u'a');
    h.payloadSize = 0;
    h.fileHashes = std::vector<FileVerification>{{QStringLiteral("~/x"), QString(64, u'0'), 12}};
    h.errorCode = QStringLiteral("disk_full");
    h.errorMessage = QStringLiteral("Insufficient disk space");
    // The explicit length of 9 keeps the embedded zero byte and the 0xff byte. Such bytes can only
    // travel as base64, which the "not base64!" case below shows is required.
    h.manifestData = QByteArray("{\"a\":1}\0\xff", 9);
    h.resumeState = QByteArray("{}");
    h.mismatchCount = 3;
    TransferAccount account = test::sampleAccount();
    // The account's byte count is also at the 64-bit maximum, so the nested account gets the same
    // range check as the header.
    account.bytesTransferred = 18446744073709551615ull;
    account.filesFailed = 2;
    // Quotes and an apostrophe inside a hostname test escaping within the nested account object.
    account.sourceHostname = QStringLiteral("Ann's \"laptop\"");
    // One rewrite, given as the file path, the original value and the rewritten value, matching
    // the JSON keys used further down.
    account.pathRewrites = {{"/home/bob/.bashrc", "/home/ann", "/home/bob"}};
    h.account = account;
    h.accountEntries = true;
    return h;
}

// The length prefix counts only the header JSON, never the payload. A reader takes the four-byte
// length, then the header, then payloadSize bytes.
TEST(WireFormat, FrameIsLengthPrefixHeaderAndPayload)
{
    MessageHeader h;
    h.type = MessageType::chunkData;
    h.payloadSize = 3;
    const QByteArray frame = WireFormat::encodeMessage(h, "xyz");
    // The prefix is read as big-endian from the frame's first four bytes.
    const auto length = qFromBigEndian<std::uint32_t>(frame.constData());
    // For example, a 60-byte header with the 3-byte payload gives a frame of 4 + 60 + 3 = 67
    // bytes.
    ASSERT_EQ(frame.size(), 4 + qsizetype(length) + 3);
    EXPECT_EQ(WireFormat::decodeHeader(frame.mid(4, length)), h);
    EXPECT_EQ(frame.right(3), "xyz");
    // encodeHead gives exactly the frame without its payload. This lets a head and a payload be
    // written separately and still form the same frame.
    EXPECT_EQ(WireFormat::encodeHead(h), frame.left(4 + length));
}

// Unset optionals are left out entirely rather than written as null, so a bare header carries just
// the three required keys.
TEST(WireFormat, HeaderWithoutOptionalsHasOnlyTheThreeRequiredKeys)
{
    MessageHeader h;
    h.type = MessageType::transferComplete;
    h.transferID = QStringLiteral("T");
    h.sequenceNumber = 5;
    // mid(4) skips the length prefix and leaves only the JSON.
    const Json json = json::parse(WireFormat::encodeHead(h).mid(4));
    EXPECT_EQ(json, Json::parse(R"({"type":"transferComplete","transferID":"T","sequenceNumber":5})"));
}

TEST(WireFormat, EveryFieldRoundTrips)
{
    const MessageHeader h = fullHeader();
    const QByteArray head = WireFormat::encodeHead(h);
    EXPECT_EQ(WireFormat::decodeHeader(head.mid(4)), h);
}

TEST(WireFormat, EveryMessageKindTravelsAsItsName)
{
    // Walks the table of every MessageType paired with its wire name. Each kind must be written as
    // that exact name and read back as the same kind.
    for (const auto& [type, name] : EnumText<MessageType>::values) {
        MessageHeader h;
        h.type = type;
        const Json json = json::parse(WireFormat::encodeHead(h).mid(4));
        EXPECT_EQ(json["type"], std::string(name));
        EXPECT_EQ(WireFormat::decodeHeader(WireFormat::encodeHead(h).mid(4)).type, type);
    }
    // Pins the table at 21 kinds, so a kind added or removed from the table shows up here.
    EXPECT_EQ(EnumText<MessageType>::values.size(), 21u);
}

TEST(WireFormat, HeadersThatDoNotDecode)
{
    // Each text must throw JsonError. The cases cover a type name in the wrong case or unknown,
    // each of the three required keys missing, a sequence number that is negative, fractional or a
    // string, and a chunk index one past the 32-bit range. They also cover a negative payload
    // size, manifestData that is not base64, and a fileHashes entry with only filePath. The
    // remainder are a numeric transferID, an array at the top level, invalid UTF-8, non-JSON and
    // empty input.
    const char* cases[] = {
        R"({"type":"manifestack","transferID":"","sequenceNumber":0})", // wrong case
        R"({"type":"bogus","transferID":"","sequenceNumber":0})",
        R"({"transferID":"","sequenceNumber":0})",
        R"({"type":"manifest","sequenceNumber":0})",
        R"({"type":"manifest","transferID":""})",
        R"({"type":"manifest","transferID":"","sequenceNumber":-1})",
        R"({"type":"manifest","transferID":"","sequenceNumber":1.5})",
        R"({"type":"manifest","transferID":"","sequenceNumber":"1"})",
        R"({"type":"chunkData","transferID":"","sequenceNumber":0,"chunkIndex":4294967296})",
        R"({"type":"chunkData","transferID":"","sequenceNumber":0,"payloadSize":-3})",
        R"({"type":"manifest","transferID":"","sequenceNumber":0,"manifestData":"not base64!"})",
        R"({"type":"verificationResponse","transferID":"","sequenceNumber":0,"fileHashes":[{"filePath":"a"}]})",
        R"({"type":"manifest","transferID":7,"sequenceNumber":0})",
        R"(["type"])",
        "{\"type\":\"manifest\",\"transferID\":\"\xff\",\"sequenceNumber\":0}",
        "not json",
        "",
    };
    // QByteArrayView built from a char pointer stops at the first zero byte, so the last case is
    // an empty view.
    for (const char* text : cases)
        EXPECT_THROW(WireFormat::decodeHeader(QByteArrayView(text)), JsonError) << text;
}

TEST(WireFormat, NullOptionalsAndUnknownKeysAreAccepted)
{
    // Keys may come in any order. A null optional reads as absent, and an unknown key such as
    // "future" is skipped whatever its value.
    const auto h = WireFormat::decodeHeader(
        R"({"sequenceNumber":18446744073709551615,"transferID":"x","type":"chunkAck","filePath":null,"future":[1,2]})");
    EXPECT_EQ(h.type, MessageType::chunkAck);
    EXPECT_EQ(h.sequenceNumber, 18446744073709551615ull);
    EXPECT_FALSE(h.filePath);
}

// The account is optional, and so is every key in it: a peer that sends none, or leaves keys
// out, is read with the rest at its defaults.
TEST(WireFormat, AnAccountIsReadWhateverItLeavesOut)
{
    // A header with no account key gives an empty optional, not a default account.
    const auto none = WireFormat::decodeHeader(R"({"type":"transferComplete","transferID":"","sequenceNumber":3})");
    EXPECT_FALSE(none.account);

    // The account's own unknown key "later" is skipped, and every key it leaves out keeps its
    // default.
    const auto partial = WireFormat::decodeHeader(
        R"({"type":"verificationResponse","transferID":"","sequenceNumber":3,)"
        R"("account":{"filesSkipped":8,"destinationHostname":"new-desktop","later":true}})");
    ASSERT_TRUE(partial.account);
    TransferAccount expected;
    expected.filesSkipped = 8;
    expected.destinationHostname = QStringLiteral("new-desktop");
    // The expected value is a default account with only the two keys sent set, so nothing else may
    // have been filled in.
    EXPECT_EQ(*partial.account, expected);

    // Leniency covers missing keys only: an account that is an array, or a count of -1.5, still
    // throws.
    for (const char* text : {R"({"type":"transferComplete","transferID":"","sequenceNumber":3,"account":[]})",
                             R"({"type":"transferComplete","transferID":"","sequenceNumber":3,)"
                             R"("account":{"filesSkipped":-1.5}})"})
        EXPECT_THROW(WireFormat::decodeHeader(QByteArrayView(text)), JsonError) << text;
}

// The account's entries travel as a payload, never in a header; read leniently at every level,
// and an account without them reads as before.
TEST(TransferAccount, ItsEntriesTravelApartAndAreReadWhateverTheyLeaveOut)
{
    TransferAccount account = test::sampleAccount();
    account.notMoved = 1;
    // The entries start as an empty Entries and are then filled. The account's notMoved count is
    // set to match the one entry.
    account.entries = TransferAccount::Entries{};
    account.entries->notMoved = {{QStringLiteral("~/pipe"), QStringLiteral("userFiles"), QStringLiteral("Named pipe")}};
    account.entries->verificationMismatches = {QStringLiteral("~/a.jpg")};
    // The general JSON coding must round-trip the account together with its entries.
    EXPECT_EQ(json::tryDecode<TransferAccount>(json::encode(account)), account);
    // withoutEntries drops the lists but keeps the counts, so notMoved stays 1.
    EXPECT_FALSE(account.withoutEntries().entries);
    EXPECT_EQ(account.withoutEntries().notMoved, 1);

    // Lenient at every level: a notMoved entry missing its category and reason reads with both
    // empty, and its unknown "later" key is skipped. A fileIssues entry {} still counts as one
    // entry, and an absent "categories" reads as an empty list.
    const auto partial = json::tryDecode<TransferAccount>(
        R"({"notMoved":2,"entries":{"notMoved":[{"path":"~/x","later":1}],"fileIssues":[{}]}})");
    ASSERT_TRUE(partial && partial->entries);
    EXPECT_EQ(partial->notMoved, 2);
    EXPECT_EQ(partial->entries->notMoved, (QList<TransferAccount::Entry>{{QStringLiteral("~/x"), {}, {}}}));
    EXPECT_EQ(partial->entries->fileIssues.size(), 1);
    EXPECT_TRUE(partial->entries->categories.isEmpty());
}

// A destination that tells more rewrites than an account lists: the first ones are read, the
// rest only counted as the text is parsed, and what this side passes back fits a frame header.
TEST(TransferAccount, AnAccountListsTheFirstRewritesAndCountsTheRest)
{
    // Builds 20,000 rewrite objects as raw JSON text, named f0 to f19999.
    QByteArray rewrites;
    for (int i = 0; i < 20'000; ++i) {
        rewrites += (i ? "," : "") + QByteArray(R"({"filePath":"/home/bob/f)") + QByteArray::number(i)
            + R"(","originalValue":"/home/ann","rewrittenValue":"/home/bob"})";
    }
    // The peer also reports 5 further rewrites of its own through morePathRewrites. It lists one
    // notRewritten entry, which is under any cap.
    const QByteArray told = R"({"account":{"pathRewrites":[)" + rewrites + R"(],"morePathRewrites":5,)"
        + R"("notRewritten":[{"path":"~/a.db","categoryID":"applicationData","reason":"A database"}]},)"
        + R"("fileHashes":[]})";
    const auto record = json::tryDecode<VerificationRecord>(told);
    ASSERT_TRUE(record);
    const TransferAccount& account = record->account;
    // Only the first kMaxPathRewrites are kept, in their order, so f0 is first.
    ASSERT_EQ(account.pathRewrites.size(), TransferAccount::kMaxPathRewrites);
    EXPECT_EQ(account.pathRewrites.first().filePath, "/home/bob/f0");
    // Rewrites past the cap are counted and added to the peer's own count. With a cap of N, that
    // is 20,000 − N + 5.
    EXPECT_EQ(account.morePathRewrites, 20'000 - TransferAccount::kMaxPathRewrites + 5);
    EXPECT_EQ(account.notRewritten.size(), 1);
    // A list that fits needs no "more" count, so it stays unset.
    EXPECT_FALSE(account.moreNotRewritten);

    // Values as long as a peer likes are listed only as far as a header takes them.
    TransferAccount longOnes;
    // Each value is 100,000 characters long, so even a few rewrites would overflow a header.
    const QString longValue(100'000, QLatin1Char('x'));
    // listRewrites lists as many rewrites as a header can hold and counts the rest. The second
    // argument here is an empty list.
    longOnes.listRewrites(QList<PathRewrite>(20, PathRewrite{QStringLiteral("/home/bob/f"), longValue, longValue}), {});
    EXPECT_LT(longOnes.pathRewrites.size(), 20);
    // Listed plus counted adds back up to the 20 given, so the cap hides rewrites but loses none
    // from the count.
    EXPECT_EQ(longOnes.pathRewrites.size() + *longOnes.morePathRewrites, 20);
    MessageHeader header;
    header.type = MessageType::transferComplete;
    header.account = longOnes;
    // The whole head, length prefix included, stays within maxHeaderLength.
    EXPECT_LE(WireFormat::encodeHead(header).size(), qsizetype(WireFormat::maxHeaderLength));
    // A header carrying the capped account decodes to the same account, lists and counts alike.
    EXPECT_EQ(WireFormat::decodeHeader(WireFormat::encodeHead(header).mid(4)).account, longOnes)
        << "read back as it was sent";
}

TEST(TransferAccount, TheLinkOfTwoSidesIsTheSlowerOneTheyName)
{
    // From these cases, Wi-Fi is slowest, then Ethernet, then Thunderbolt. An empty name means the
    // side named no link, so the other side's name is taken, and two empty names give empty.
    const struct {
        const char* one;
        const char* other;
        const char* common;
    } cases[] = {
        {"Ethernet", "Ethernet", "Ethernet"},
        {"Ethernet", "Wi-Fi", "Wi-Fi"},
        {"Wi-Fi", "Thunderbolt", "Wi-Fi"},
        {"Thunderbolt", "Ethernet", "Ethernet"},
        {"Thunderbolt", "Thunderbolt", "Thunderbolt"},
        {"", "Ethernet", "Ethernet"},
        {"Wi-Fi", "", "Wi-Fi"},
        {"", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TransferAccount::commonConnection(c.one, c.other), c.common) << c.one << " + " << c.other;
}

TEST(WireFormat, HeadersAreWrittenAsTheGeneralJsonCodingWritesThem)
{
    // The string holds a quote, a backslash, a slash, the short escapes, the control characters
    // 0x01 and 0x1f, DEL, non-ASCII text, an emoji made of a surrogate pair and a lone surrogate.
    // Each of these can be escaped in more than one way, so the two encoders must pick the same
    // one.
    const QString awkward = QStringLiteral("a\"b\\c/d\b\f\n\r\t") + QChar(0x01) + QChar(0x1f) + QChar(0x7f)
        + QStringLiteral("ä€😀") + QChar(0xd800) + QStringLiteral("end");
    std::vector<MessageHeader> headers;
    // One bare header per kind, so every type name is also compared.
    for (const auto& [type, name] : EnumText<MessageType>::values) {
        MessageHeader h;
        h.type = type;
        headers.push_back(h);
    }
    // A typical chunk header with its numbers at the top of their ranges.
    MessageHeader chunk;
    chunk.type = MessageType::chunkData;
    chunk.transferID = QStringLiteral("BENCH-1");
    chunk.sequenceNumber = 18446744073709551615ull;
    chunk.filePath = QStringLiteral("~/Documents/ä b/c.txt");
    chunk.chunkIndex = 4294967295u;
    chunk.totalChunks = 0;
    chunk.chunkHash = QString(64, u'f');
    chunk.payloadSize = 16384;
    headers.push_back(chunk);
    // An error header with the awkward string in several fields.
    MessageHeader error;
    error.type = MessageType::error;
    error.transferID = awkward;
    error.filePath = awkward;
    error.errorCode = QStringLiteral("disk_full");
    error.errorMessage = awkward;
    error.mismatchCount = 2;
    headers.push_back(error);
    headers.push_back(fullHeader());

    for (const MessageHeader& h : headers) {
        const QByteArray head = WireFormat::encodeHead(h);
        const QByteArray general = json::encode(h, json::Format::Compact);
        // Apart from its prefix, encodeHead must produce the same bytes as the general compact
        // encoder.
        EXPECT_EQ(head.mid(4), general);
        // The prefix must equal the byte length of that JSON.
        EXPECT_EQ(qFromBigEndian<std::uint32_t>(head.constData()), std::uint32_t(general.size()));
    }
}

TEST(WireFormat, HeadersAreReadAsTheGeneralJsonCodingReadsThem)
{
    // Inputs on both sides of validity: escapes, whitespace, duplicate keys (the value that wins
    // must agree), null required keys, -0, 1e2, a leading zero, integers one past each range, and
    // bad or surrogate escapes. Also a raw tab inside a string, an escaped key name, wrong types,
    // a trailing comma, truncation, trailing text and non-objects.
    const char* cases[] = {
        R"({"type":"chunkAck","transferID":"T","sequenceNumber":3,"filePath":"~\/a\u00e4\"b","chunkIndex":0})",
        R"( { "sequenceNumber" : 0 , "transferID" : "" , "type" : "fileAck" } )",
        R"({"type":"chunkAck","type":"fileAck","transferID":"a","transferID":"b","sequenceNumber":1})",
        R"({"type":"chunkAck","transferID":"","sequenceNumber":0,"filePath":"a","filePath":null})",
        R"({"type":"chunkAck","transferID":"","sequenceNumber":0,"future":{"nested":[1,{"x":null}]}})",
        R"({"type":"chunkAck","transferID":"","sequenceNumber":0,"future":true,"other":-1.5e3,"more":null})",
        R"({"type":"chunkAck","transferID":"","sequenceNumber":0,"chunkIndex":-0})",
        R"({"type":"chunkAck","transferID":"","sequenceNumber":0,"chunkIndex":1e2})",
        R"({"type":"chunkAck","transferID":"","sequenceNumber":0,"chunkIndex":4294967295})",
        R"({"type":"chunkAck","transferID":"","sequenceNumber":0,"mismatchCount":4294967296})",
        R"({"type":"chunkAck","transferID":"","sequenceNumber":0,"errorMessage":7})",
        R"({"type":null,"transferID":"","sequenceNumber":0})",
        R"({"type":"chunkAck","transferID":null,"sequenceNumber":0})",
        R"({"type":"chunkAck","transferID":"","sequenceNumber":null})",
        R"({"type":"manifest","transferID":"","sequenceNumber":0,"manifestData":"e30="})",
        R"({"type":"manifest","transferID":"","sequenceNumber":0,"resumeState":null})",
        R"({"type":"verificationResponse","transferID":"","sequenceNumber":0,"fileHashes":[]})",
        R"({"type":"chunkData","transferID":"BENCH-1","sequenceNumber":18446744073709551615,"filePath":"~\/a \"b\\c\b\f\n\r\t.txt","chunkIndex":4294967295,"totalChunks":0,"chunkHash":"ff","payloadSize":16384,"sentAs":"1:2.000000003:4:5"})",
        "{\"type\":\"fileAck\",\n\t\"transferID\" :\r\"T\", \"sequenceNumber\" : 7 }\n",
        R"({"type":"chunkAck","transferID":"","sequenceNumber":18446744073709551616})",
        R"({"type":"chunkAck","transferID":"","sequenceNumber":0,"chunkIndex":01})",
        R"({"type":"chunkAck","transferID":"","sequenceNumber":0,"chunkIndex":0})",
        R"({"type":"chunkAck","transferID":"","sequenceNumber":0,"filePath":"\u0041\ud83d\ude00"})",
        R"({"type":"chunkAck","transferID":"","sequenceNumber":0,"filePath":"\x"})",
        R"({"type":"chunkAck","transferID":"","sequenceNumber":0,"filePath":"caf\u00e9","filePath":"caf)" "\xc3\xa9" R"("})",
        "{\"type\":\"chunkAck\",\"transferID\":\"\",\"sequenceNumber\":0,\"filePath\":\"a\tb\"}",
        R"({"t\u0079pe":"chunkAck","transferID":"","sequenceNumber":0})",
        R"({"type":"chunkAck","transferID":"","sequenceNumber":0,"chunkHash":5})",
        R"({"type":"chunkAck","transferID":"","sequenceNumber":0,"chunkIndex":"5"})",
        R"({"type":"chunkAck","transferID":"","sequenceNumber":0,})",
        R"({"type":"chunkAck","transferID":"","sequenceNumber":0,"filePath":"open)",
        R"({"type":"chunkAck","transferID":"","sequenceNumber":0} {})",
        R"({"type":"chunkAck","transferID":"","sequenceNumber":0)",
        R"("chunkAck")",
        R"(17)",
        R"({})",
    };
    for (const char* text : cases) {
        // general stays empty when the general decoder throws, and its message is kept for
        // comparison.
        std::optional<MessageHeader> general;
        QString generalError;
        try {
            general = json::decode<MessageHeader>(QByteArrayView(text));
        } catch (const JsonError& e) {
            generalError = e.message();
        }
        try {
            // If decodeHeader succeeds where the general decoder threw, comparing a header with an
            // empty optional fails. Headers that both decoders accept must be equal.
            EXPECT_EQ(WireFormat::decodeHeader(QByteArrayView(text)), general) << text;
        } catch (const JsonError& e) {
            // If decodeHeader throws, the general decoder must have thrown too, with the same
            // message.
            EXPECT_FALSE(general) << text;
            EXPECT_EQ(e.message(), generalError) << text;
        }
    }
}

TEST(WireFormat, PayloadBoundsPerKind)
{
    // Limits per kind: 1,048,576 bytes (1 MiB) for a chunk and 65,536 bytes (64 KiB) for each
    // pairing message.
    EXPECT_EQ(WireFormat::maxPayloadSize(MessageType::chunkData), 1'048'576u);
    EXPECT_EQ(WireFormat::maxPayloadSize(MessageType::pairingConfirm), 65'536u);
    EXPECT_EQ(WireFormat::maxPayloadSize(MessageType::pairingResponse), 65'536u);
    EXPECT_EQ(WireFormat::maxPayloadSize(MessageType::pairingFinish), 65'536u);
    // The settled account with its entries is the payload of "transferComplete", and of the
    // destination's "error" after its clean-up of a cancel.
    for (auto type : {MessageType::manifest, MessageType::manifestAck, MessageType::verificationResponse,
                      MessageType::transferComplete, MessageType::preFlightConflictRequest,
                      MessageType::preFlightConflictResponse, MessageType::error})
        EXPECT_EQ(WireFormat::maxPayloadSize(type), 1'073'741'824u);
    // These kinds carry no payload at all, so their limit is zero.
    for (auto type : {MessageType::chunkAck, MessageType::fileAck, MessageType::resume, MessageType::categoryStart})
        EXPECT_EQ(WireFormat::maxPayloadSize(type), 0u);
}

} // namespace
} // namespace zuvo
