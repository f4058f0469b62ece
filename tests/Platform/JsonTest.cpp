/*
 * Tests the hand-written Writer and Reader coding of a record that has one member of each
 * supported value kind. sample() builds a reference record and sampleJson() gives its Json value.
 * Each test either round-trips it, inspects the written text, or damages one key and checks the
 * path JsonError reports. Other tests cover string quoting, the ordering of map keys, the date
 * format, malformed text and very deep nesting.
 */
#include "Platform/Json.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

enum class Colour { red, deepBlue };

} // namespace

// This specialisation gives the exact text written and read for each enumerator. The tests expect
// matching to be case-sensitive, so "Red" fails.
template<>
struct EnumText<Colour> {
    static constexpr std::array values{
        std::pair{Colour::red, std::string_view{"red"}},
        std::pair{Colour::deepBlue, std::string_view{"deepBlue"}},
    };
};

namespace {

struct Sample {
    QString name;
    quint64 size = 0;
    qint32 delta = 0;
    quint16 mode = 0;
    bool flag = false;
    Colour colour = Colour::red;
    QDateTime when;
    QByteArray blob;
    QList<QString> tags;
    std::optional<QString> note;
    std::optional<QDateTime> seen;

    bool operator==(const Sample&) const = default;
};

// Members are put in declaration order, but the encoded text comes out with its keys sorted, as
// EscapesSlashesAndSortsKeys checks.
void toJson(Json& json, const Sample& v)
{
    json::Writer w(json);
    w.put("name", v.name);
    w.put("size", v.size);
    w.put("delta", v.delta);
    w.put("mode", v.mode);
    w.put("flag", v.flag);
    w.put("colour", v.colour);
    w.put("when", v.when);
    w.put("blob", v.blob);
    w.put("tags", v.tags);
    w.put("note", v.note);
    w.put("seen", v.seen);
}

// Each member is read by its key. A missing or null non-optional member throws, while a missing or
// null optional is left empty.
void fromJson(const Json& json, Sample& v)
{
    const json::Reader r(json);
    r.get("name", v.name);
    r.get("size", v.size);
    r.get("delta", v.delta);
    r.get("mode", v.mode);
    r.get("flag", v.flag);
    r.get("colour", v.colour);
    r.get("when", v.when);
    r.get("blob", v.blob);
    r.get("tags", v.tags);
    r.get("note", v.note);
    r.get("seen", v.seen);
}

Sample sample()
{
    Sample s;
    s.name = QStringLiteral("Résumé/x");
    // This is the largest quint64, which a double cannot hold exactly. Equality after the round
    // trip shows that integers keep their full 64-bit value.
    s.size = 18446744073709551615ull;
    s.delta = -7;
    // 0755 is an octal literal, so mode holds 493.
    s.mode = 0755;
    s.flag = true;
    s.colour = Colour::deepBlue;
    // A whole-second UTC time, so it survives a format that drops fractions of a second.
    s.when = QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);
    // Includes a zero byte and a high byte, so the base64 text must carry arbitrary binary data.
    s.blob = QByteArray("\x00\x01\xff", 3);
    s.tags = {QStringLiteral("a"), QStringLiteral("b")};
    return s;
}

Json sampleJson()
{
    return json::encodeValue(sample());
}

TEST(Json, RoundTripsARecordAndLeavesAbsentOptionalsOut)
{
    const QByteArray text = json::encode(sample());
    const Json parsed = json::parse(text);
    EXPECT_FALSE(parsed.contains("note"));
    EXPECT_FALSE(parsed.contains("seen"));
    EXPECT_EQ(parsed["when"], "2026-03-01T09:30:00Z");
    EXPECT_EQ(parsed["blob"], "AAH/");
    EXPECT_EQ(parsed["colour"], "deepBlue");
    EXPECT_EQ(json::decode<Sample>(text), sample());

    Sample withOptionals = sample();
    withOptionals.note = QStringLiteral("n");
    withOptionals.seen = QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC);
    EXPECT_EQ(json::decode<Sample>(json::encode(withOptionals, json::Format::Pretty)), withOptionals);
}

TEST(Json, EscapesSlashesAndSortsKeys)
{
    // In pretty output the keys are still sorted, so blob comes before colour and tags before
    // when. Only the pretty format contains newlines.
    const QByteArray text = json::encode(sample(), json::Format::Pretty);
    EXPECT_TRUE(text.contains(R"("Résumé\/x")")) << text.toStdString();
    EXPECT_LT(text.indexOf("\"blob\""), text.indexOf("\"colour\""));
    EXPECT_LT(text.indexOf("\"tags\""), text.indexOf("\"when\""));
    EXPECT_TRUE(text.contains('\n'));
    EXPECT_FALSE(json::encode(sample()).contains('\n'));
}

// Keys whose UTF-16 order is not their UTF-8 order, and slashes at either end and side by side.
TEST(Json, MapsComeOutInTheOrderOfTheirTextAndEverySlashIsEscaped)
{
    using Map = std::map<QString, QString>;
    // The std::map orders these keys by their UTF-16 code units, but the expected text lists them
    // by their UTF-8 bytes. Map keys are therefore re-sorted by their encoded text. The values put
    // slashes at both ends, next to each other, and alone.
    const Map values{{QStringLiteral("\U0001F600"), QStringLiteral("/a//b/")},
                     {QStringLiteral("\uFF21"), QStringLiteral("/")},
                     {QStringLiteral("b"), QString()},
                     {QStringLiteral("a"), QStringLiteral("x")}};
    const QByteArray text = json::encode(values);
    EXPECT_EQ(text, QByteArray("{\"a\":\"x\",\"b\":\"\",\"\xEF\xBC\xA1\":\"\\/\","
                               "\"\xF0\x9F\x98\x80\":\"\\/a\\/\\/b\\/\"}"));
    // Decoding restores the same map in full.
    EXPECT_EQ(json::decode<Map>(text), values);
    EXPECT_EQ(json::encode(QStringLiteral("plain")), QByteArray(R"("plain")"));
}

// Text quoted on its own is the string the whole coding writes, escapes and all.
TEST(Json, QuotedTextIsTheStringTheCodingWrites)
{
    // Covers an empty string, slashes, quote, backslash, every short escape, other control
    // characters, DEL, non-ASCII and supplementary characters, and an unpaired surrogate half.
    // json::quoted must match encode byte for byte in each case.
    const QString texts[] = {
        QString(),
        QStringLiteral("plain"),
        QStringLiteral("/a//b/"),
        QStringLiteral("a\"b\\c\b\f\n\r\t") + QChar(0x01) + QChar(0x1f) + QChar(0x7f),
        QStringLiteral("ä€\U0001F600"),
        QStringLiteral("lone ") + QChar(0xd800) + QStringLiteral(" half"),
    };
    for (const QString& text : texts)
        EXPECT_EQ(json::quoted(text), json::encode(text)) << text.toStdString();
}

TEST(Json, DatesHaveWholeSecondsInUtc)
{
    const QDateTime withMillis(QDate(2026, 3, 1), QTime(9, 30, 15, 999), Qt::UTC);
    // The milliseconds are dropped, not rounded, so a time ending in .999 still gives :15.
    EXPECT_EQ(json::dateToString(withMillis), QStringLiteral("2026-03-01T09:30:15Z"));
    const QDateTime offset = QDateTime::fromString(QStringLiteral("2026-03-01T11:30:15+02:00"), Qt::ISODate);
    // A time with an offset is converted to UTC, here by moving back two hours.
    EXPECT_EQ(json::dateToString(offset), QStringLiteral("2026-03-01T09:30:15Z"));
}

// One damaging change to a valid document, with the path JsonError is expected to name.
struct BadCase {
    const char* name;
    std::function<void(Json&)> change;
    const char* expectedPath;
};

TEST(Json, StrictReadingRefusesBadValues)
{
    // Range cases sit just outside their type. 65536 is one above the quint16 maximum, and
    // -2147483649 is one below the qint32 minimum.
    const std::vector<BadCase> cases = {
        {"missing required", [](Json& j) { j.erase("name"); }, "name"},
        {"string as number", [](Json& j) { j["size"] = "12"; }, "size"},
        {"fraction as integer", [](Json& j) { j["size"] = 1.5; }, "size"},
        {"negative unsigned", [](Json& j) { j["size"] = -1; }, "size"},
        {"too large for 16 bits", [](Json& j) { j["mode"] = 65536; }, "mode"},
        {"too small for 32 bits", [](Json& j) { j["delta"] = -2147483649LL; }, "delta"},
        {"number as boolean", [](Json& j) { j["flag"] = 1; }, "flag"},
        {"unknown enum text", [](Json& j) { j["colour"] = "green"; }, "colour"},
        {"enum in other case", [](Json& j) { j["colour"] = "Red"; }, "colour"},
        {"fractional seconds", [](Json& j) { j["when"] = "2026-03-01T09:30:00.5Z"; }, "when"},
        {"date without time", [](Json& j) { j["when"] = "2026-03-01"; }, "when"},
        {"date without zone", [](Json& j) { j["when"] = "2026-03-01T09:30:00"; }, "when"},
        {"impossible date", [](Json& j) { j["when"] = "2026-02-30T09:30:00Z"; }, "when"},
        {"bad base64", [](Json& j) { j["blob"] = "!!"; }, "blob"},
        {"list element wrong", [](Json& j) { j["tags"][1] = 3; }, "tags[1]"},
        {"list is object", [](Json& j) { j["tags"] = Json::object(); }, "tags"},
        {"optional wrong type", [](Json& j) { j["note"] = 5; }, "note"},
        {"required null", [](Json& j) { j["name"] = nullptr; }, "name"},
    };
    for (const auto& c : cases) {
        Json document = sampleJson();
        c.change(document);
        try {
            json::decodeValue<Sample>(document);
            ADD_FAILURE() << c.name << ": decoded";
        } catch (const JsonError& e) {
            EXPECT_EQ(e.path(), c.expectedPath) << c.name << ": " << e.what();
        }
    }
}

// Reading is lenient in three ways: a null optional is accepted, an unknown key is ignored, and a
// time with an offset is accepted and converted to the same UTC instant.
TEST(Json, LenientWhereTheFormatAllows)
{
    Json document = sampleJson();
    document["note"] = nullptr;
    document["unknownKey"] = {1, 2};
    document["when"] = "2026-03-01T11:30:00+02:00";
    const Sample decoded = json::decodeValue<Sample>(document);
    EXPECT_FALSE(decoded.note);
    EXPECT_EQ(decoded.when, sample().when);
}

TEST(Json, MalformedTextIsAnError)
{
    // Each malformed text fails and also fills in a non-empty error message.
    for (const char* text : {"", "{", "{\"a\":}", "[1,]", "nul", "{} trailing"}) {
        QString error;
        EXPECT_FALSE(json::tryDecode<Sample>(QByteArray(text), &error)) << text;
        EXPECT_FALSE(error.isEmpty()) << text;
    }
    // "[]" is well-formed JSON but not an object, so it still fails to decode as a Sample.
    EXPECT_FALSE(json::tryDecode<Sample>(QByteArray("[]")));
}

TEST(Json, DeeplyNestedInputDoesNotCrash)
{
    // 200000 nested arrays. The test expects a failed decode and not a crash from deep recursion.
    const QByteArray nested = QByteArray(200000, '[') + QByteArray(200000, ']');
    EXPECT_FALSE(json::tryDecode<Sample>(nested));
}

} // namespace
} // namespace zuvo
