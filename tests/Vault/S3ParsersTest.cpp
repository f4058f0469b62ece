/*
 * Tests the S3 listing and multipart-initiation XML parsers on hand-built response bodies. Each
 * case parses a body and checks the entries, continuation token or upload ID, together with
 * whether an XML error was reported. The cases fix how sizes are read, which elements count and
 * where, and how character data is assembled. They also cover what survives a malformed document,
 * and that any document type declaration is refused.
 */
#include "Vault/S3InitiateMultipartParser.h"
#include "Vault/S3ListResultParser.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zuvo {
namespace {

using Entry = S3ListResultParser::Entry;

// Wraps the given elements in a ListBucketResult root carrying the S3 namespace, so cases spell
// out only the inner elements.
QByteArray listing(const char* inner)
{
    return QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?>)"
                      R"(<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">)")
        + inner + "</ListBucketResult>";
}

// One Contents element with Key before Size. Key and size are pasted in raw, so callers can pass
// entities, markup or invalid numbers.
QByteArray contents(const char* key, const char* size)
{
    return QByteArray("<Contents><Key>") + key + "</Key><Size>" + size + "</Size></Contents>";
}

TEST(S3ListResultParser, SizesAreReadStrictly)
{
    // Sizes allow surrounding whitespace, leading zeros and one sign, but a minus only on zero:
    // "-000" reads as 0 while "-5" is refused. The range is that of std::uint64_t, so
    // 18446744073709551615 is kept and one more is refused. Only ASCII digits count.
    const std::vector<std::pair<const char*, std::optional<std::uint64_t>>> cases = {
        {"1024", 1024},
        {"  1024\n", 1024},
        {"\t\r\n7 ", 7},
        {"0", 0},
        {"+42", 42},
        {"-0", 0},
        {"-000", 0},
        {"0007", 7},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"1,024", std::nullopt},
        {"1e3", std::nullopt},
        {"10KB", std::nullopt},
        {"12 34", std::nullopt},
        {"-5", std::nullopt},
        {"+-1", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"0x10", std::nullopt},
        {"\xd9\xa3", std::nullopt}, // ARABIC-INDIC DIGIT THREE
    };
    // An unreadable size is not an XML error; the whole entry is dropped rather than listed with a
    // guessed size.
    for (const auto& [text, expected] : cases) {
        const auto result = S3ListResultParser::parse(listing(contents("k", text)));
        EXPECT_FALSE(result.xmlError) << text;
        if (expected)
            EXPECT_EQ(result.entries, (QList<Entry>{{QStringLiteral("k"), *expected}})) << text;
        else
            EXPECT_TRUE(result.entries.isEmpty()) << text;
    }
}

TEST(S3ListResultParser, ListingRules)
{
    struct Case {
        const char* name;
        QByteArray body;
        QList<Entry> entries;
        std::optional<QString> token;
    };
    // Keys are taken verbatim, unlike sizes. A Contents needs both Key and Size to yield an entry,
    // and nothing carries from one Contents into the next. The token counts only outside Contents
    // and is kept verbatim, with the last one winning. An empty token element gives an empty
    // string, not an absent token. Element names must match exactly, so another case or a
    // namespace prefix makes them unknown.
    const std::vector<Case> cases = {
        {"keys keep their spaces", listing(contents("  padded name ", "3")), {{QStringLiteral("  padded name "), 3}}, {}},
        {"empty key", listing(contents("", "5")), {{QString(), 5}}, {}},
        {"escaped and split character data",
            listing(contents("a &amp; b &lt;c&gt; &#x263A;<!-- note -->d<![CDATA[<e>]]>", "1")),
            {{QStringLiteral("a & b <c> \u263Ad<e>"), 1}}, {}},
        {"document order and duplicates", listing(contents("z", "1") + contents("a", "2") + contents("z", "3")),
            {{QStringLiteral("z"), 1}, {QStringLiteral("a"), 2}, {QStringLiteral("z"), 3}}, {}},
        {"contents without key", listing("<Contents><Size>4</Size></Contents>" + contents("b", "2")),
            {{QStringLiteral("b"), 2}}, {}},
        {"contents without size", listing("<Contents><Key>a</Key></Contents>"), {}, {}},
        {"nothing carries over between contents", listing(contents("a", "1") + "<Contents><Size>9</Size></Contents>"),
            {{QStringLiteral("a"), 1}}, {}},
        {"key and size outside contents", listing("<Key>stray</Key><Size>1</Size>"), {}, {}},
        {"token inside contents is ignored",
            listing("<Contents><Key>a</Key><NextContinuationToken>t</NextContinuationToken><Size>1</Size></Contents>"),
            {{QStringLiteral("a"), 1}}, {}},
        {"token kept exactly", listing(contents("a", "1") + "<NextContinuationToken> 1ueGcxLPR+/x= </NextContinuationToken>"),
            {{QStringLiteral("a"), 1}}, QStringLiteral(" 1ueGcxLPR+/x= ")},
        {"later token replaces earlier",
            listing("<NextContinuationToken>one</NextContinuationToken><NextContinuationToken>two</NextContinuationToken>"),
            {}, QStringLiteral("two")},
        {"empty token", listing("<NextContinuationToken></NextContinuationToken>"), {}, QString()},
        {"element names are case-sensitive",
            listing("<contents><key>a</key><size>1</size></contents><NextContinuationtoken>t</NextContinuationtoken>"),
            {}, {}},
        {"prefixed names are other names", listing("<s3:Contents xmlns:s3=\"urn:x\"><s3:Key>a</s3:Key><s3:Size>1</s3:Size></s3:Contents>"),
            {}, {}},
        {"empty listing", listing("<IsTruncated>false</IsTruncated>"), {}, {}},
    };
    for (const auto& c : cases) {
        const auto result = S3ListResultParser::parse(c.body);
        // The error text, when there is any, is printed so a failing case shows where the reader
        // stopped.
        EXPECT_FALSE(result.xmlError) << c.name << ": " << result.xmlError.value_or(QString()).toStdString();
        EXPECT_EQ(result.entries, c.entries) << c.name;
        EXPECT_EQ(result.nextContinuationToken, c.token) << c.name;
    }
}

TEST(S3ListResultParser, MalformedDocumentsKeepWhatWasRead)
{
    const QByteArray whole = listing(contents("a", "1") + "<NextContinuationToken>t</NextContinuationToken>" + contents("b", "2"));
    // Removing only the root's closing tag leaves both Contents closed, so both entries and the
    // token survive alongside the error.
    const QByteArray withoutEnd = whole.chopped(int(std::strlen("</ListBucketResult>")));
    const auto truncated = S3ListResultParser::parse(withoutEnd);
    EXPECT_TRUE(truncated.xmlError);
    EXPECT_EQ(truncated.entries, (QList<Entry>{{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}}));
    EXPECT_EQ(truncated.nextContinuationToken, QStringLiteral("t"));

    // Also cutting the last Contents end tag leaves b's object open; an entry is added only when
    // its Contents closes, so only a remains.
    const auto cutInsideObject = S3ListResultParser::parse(withoutEnd.chopped(int(std::strlen("</Contents>"))));
    EXPECT_TRUE(cutInsideObject.xmlError);
    EXPECT_EQ(cutInsideObject.entries, (QList<Entry>{{QStringLiteral("a"), 1}}));

    // An unescaped ampersand in a key stops the reader in the middle of that object.
    const auto unescaped = S3ListResultParser::parse(listing(contents("a", "1") + contents("b&c", "2") + contents("d", "3")));
    EXPECT_TRUE(unescaped.xmlError);
    EXPECT_EQ(unescaped.entries, (QList<Entry>{{QStringLiteral("a"), 1}}));

    // An empty body, plain text and mismatched tags each report an error and yield no entries.
    for (const QByteArray& body : {QByteArray(), QByteArray("not xml"), QByteArray("<a></b>")}) {
        const auto result = S3ListResultParser::parse(body);
        EXPECT_TRUE(result.xmlError) << body.toStdString();
        EXPECT_TRUE(result.entries.isEmpty());
    }
}

TEST(S3ListResultParser, DocumentTypeDeclarationsAreRefused)
{
    // The bodies declare an internal entity, nested entities where each level expands ten times
    // the one before, and an external reference. The third body's key is plain text, yet it is
    // still refused, so the declaration itself is rejected and not only the use of an entity.
    const QList<QByteArray> bodies = {
        R"(<?xml version="1.0"?><!DOCTYPE r [<!ENTITY k "expanded">]>)"
        "<ListBucketResult><Contents><Key>&k;</Key><Size>1</Size></Contents></ListBucketResult>",
        R"(<?xml version="1.0"?><!DOCTYPE r [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">)"
        R"(<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">]>)"
        "<ListBucketResult><Contents><Key>&d;</Key><Size>1</Size></Contents></ListBucketResult>",
        R"(<?xml version="1.0"?><!DOCTYPE r SYSTEM "file:///etc/passwd">)"
        "<ListBucketResult><Contents><Key>a</Key><Size>1</Size></Contents></ListBucketResult>",
    };
    for (const QByteArray& body : bodies) {
        const auto result = S3ListResultParser::parse(body);
        EXPECT_TRUE(result.xmlError);
        // value(0) returns a default Entry on an empty list, so this message can be built whether
        // or not the check fails; it names the first key that got through.
        EXPECT_TRUE(result.entries.isEmpty()) << result.entries.value(0).key.toStdString();
    }
    // An entity that no document type declares is not well-formed.
    const auto undeclared = S3ListResultParser::parse(listing(contents("&k;", "1")));
    EXPECT_TRUE(undeclared.xmlError);
    EXPECT_TRUE(undeclared.entries.isEmpty());
}

TEST(S3InitiateMultipartParser, UploadIdRules)
{
    const auto reply = [](const char* inner) {
        return QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?><InitiateMultipartUploadResult>)"
                          "<Bucket>b</Bucket><Key>k</Key>")
            + inner + "</InitiateMultipartUploadResult>";
    };
    // The upload ID follows the listing token's rules: kept verbatim, entities decoded, an empty
    // element gives an empty string, and the last element wins. The name must match exactly in
    // case; without it the ID is absent and no error is reported.
    const std::vector<std::pair<QByteArray, std::optional<QString>>> cases = {
        {reply("<UploadId>VXBsb2FkIElE</UploadId>"), QStringLiteral("VXBsb2FkIElE")},
        {reply("<UploadId> spaced\n</UploadId>"), QStringLiteral(" spaced\n")},
        {reply("<UploadId>a&amp;b</UploadId>"), QStringLiteral("a&b")},
        {reply("<UploadId></UploadId>"), QString()},
        {reply("<UploadId>first</UploadId><UploadId>second</UploadId>"), QStringLiteral("second")},
        {reply("<UploadID>wrong case</UploadID>"), std::nullopt},
        {reply("<uploadId>wrong case</uploadId>"), std::nullopt},
        {reply(""), std::nullopt},
    };
    for (const auto& [body, expected] : cases) {
        const auto result = S3InitiateMultipartParser::parse(body);
        EXPECT_FALSE(result.xmlError) << body.toStdString();
        EXPECT_EQ(result.uploadID, expected) << body.toStdString();
    }

    // chopped(10) cuts into the closing root tag and Oops is never closed, so the document is
    // malformed, yet the ID read before the break is kept.
    const auto broken = S3InitiateMultipartParser::parse(reply("<UploadId>kept</UploadId><Oops>").chopped(10));
    EXPECT_TRUE(broken.xmlError);
    EXPECT_EQ(broken.uploadID, QStringLiteral("kept"));

    const auto withDTD = S3InitiateMultipartParser::parse(
        R"(<!DOCTYPE r [<!ENTITY x "injected">]><R><UploadId>&x;</UploadId></R>)");
    // The declaration makes the document an error and leaves no ID, even though an UploadId
    // element follows it.
    EXPECT_TRUE(withDTD.xmlError);
    EXPECT_FALSE(withDTD.uploadID);
}

} // namespace
} // namespace zuvo
