/*
 * Checks the field-list coding. A record names each member once in a static fields function that
 * takes the object and a visitor, and json::encode and json::decode both walk that one list. The
 * tests send a nested record through text and through a Json value. Then they break one key at a
 * time and check that JsonError names the dotted and indexed path to it. Later tests check that a
 * record's own toJson or fromJson comes before its list, that parsing with json::shapeOf keeps
 * only the keys a reader asks for, and that a record holding its own kind is read at every depth.
 */
#include "Platform/Json.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

struct Part {
    QString name;
    quint32 size = 0;
    // When empty, the key is left out of the text. Both a missing key and a null value read back
    // as empty.
    std::optional<QString> note;

    // self is deduced as const when writing and as mutable when reading, so this one list drives
    // both directions. The order of visits does not set the output order: the expected text lists
    // name, note, size.
    static void fields(auto& self, auto&& visit)
    {
        visit("name", self.name);
        visit("size", self.size);
        visit("note", self.note);
    }

    // Defaulted equality lets the tests compare a whole decoded record with the one that was
    // encoded.
    bool operator==(const Part&) const = default;
};

struct Assembly {
    QString id;
    Part main;
    std::optional<Part> spare;
    QList<Part> parts;
    // A list the format gained later.
    QStringList labels;

    static void fields(auto& self, auto&& visit)
    {
        visit("id", self.id);
        visit("main", self.main);
        visit("spare", self.spare);
        visit("parts", self.parts);
        // The wrapper writes no key at all while the list is empty. Reading still takes a missing
        // or null value as an empty list.
        visit("labels", json::omittedWhenEmpty(self.labels));
    }

    bool operator==(const Assembly&) const = default;
};

// A record with a rule of its own keeps it and uses its list for the rest.
struct Checked {
    qint32 count = 0;

    static void fields(auto& self, auto&& visit)
    {
        visit("count", self.count);
    }
};

// This overload is used instead of the field list when writing. A negative count therefore throws
// JsonError at "count" before anything is written. There is no fromJson for Checked, so reading
// uses the list alone and accepts -1.
void toJson(Json& json, const Checked& value)
{
    if (value.count < 0)
        throw JsonError("count", "must not be negative");
    json::Writer w(json);
    // Once the check passes, the members are written through the same field list.
    Checked::fields(value, [&w](const char* key, const auto& member) { w.put(key, member); });
}

// spare and labels are left empty, and each part has no note, so none of those keys appear in the
// encoded text.
Assembly assembly()
{
    Assembly a;
    a.id = QStringLiteral("a/1");
    a.main = {QStringLiteral("frame"), 3, QStringLiteral("welded")};
    a.parts = {{QStringLiteral("wheel"), 2, std::nullopt}, {QStringLiteral("seat"), 1, std::nullopt}};
    return a;
}

TEST(JsonFields, OneListWritesAndReadsARecord)
{
    const QByteArray text = json::encode(assembly());
    // Keys are sorted at every level, the slash in the id is written as \/, and the absent spare,
    // absent part notes and empty labels are left out.
    EXPECT_EQ(text, QByteArray(R"({"id":"a\/1","main":{"name":"frame","note":"welded","size":3},)"
                               R"("parts":[{"name":"wheel","size":2},{"name":"seat","size":1}]})"));
    EXPECT_EQ(json::decode<Assembly>(text), assembly());

    Assembly withSpare = assembly();
    withSpare.spare = Part{QStringLiteral("tube"), 0, std::nullopt};
    // A record with spare set, written in the pretty format, reads back equal.
    EXPECT_EQ(json::decode<Assembly>(json::encode(withSpare, json::Format::Pretty)), withSpare);
}

TEST(JsonFields, AbsentOrNullOptionalsReadAsEmpty)
{
    Json document = json::encodeValue(assembly());
    // Null optionals read as empty, and the unknown key is ignored instead of failing.
    document["spare"] = nullptr;
    document["main"]["note"] = nullptr;
    document["unknown"] = 1;
    Assembly expected = assembly();
    expected.main.note.reset();
    EXPECT_EQ(json::decodeValue<Assembly>(document), expected);

    // Removing the keys entirely gives the same record as setting them to null.
    document.erase("spare");
    document["main"].erase("note");
    EXPECT_EQ(json::decodeValue<Assembly>(document), expected);
}

TEST(JsonFields, AListTheFormatGainedLaterIsLeftOutWhileEmpty)
{
    EXPECT_FALSE(json::encode(assembly()).contains("labels")) << "older readers see the record as before";
    Assembly labelled = assembly();
    labelled.labels = {QStringLiteral("red")};
    EXPECT_TRUE(json::encode(labelled).contains(R"("labels":["red"])"));
    EXPECT_EQ(json::decode<Assembly>(json::encode(labelled)), labelled);

    Json document = json::encodeValue(labelled);
    // A null labels reads as an empty list, so the result equals the unlabelled record.
    document["labels"] = nullptr;
    EXPECT_EQ(json::decodeValue<Assembly>(document), assembly()) << "null reads as empty";
}

TEST(JsonFields, ErrorsNameTheKey)
{
    // Each case pairs the path JsonError should report with a change that breaks one value. Object
    // keys are joined by dots and array positions are shown in brackets. For example, the second
    // part's size given as text is reported at parts[1].size.
    const std::vector<std::pair<const char*, std::function<void(Json&)>>> cases = {
        {"id", [](Json& j) { j.erase("id"); }},
        {"id", [](Json& j) { j["id"] = nullptr; }},
        {"main", [](Json& j) { j.erase("main"); }},
        {"main.name", [](Json& j) { j["main"].erase("name"); }},
        {"main.size", [](Json& j) { j["main"]["size"] = -1; }},
        {"main.note", [](Json& j) { j["main"]["note"] = 7; }},
        {"spare", [](Json& j) { j["spare"] = "tube"; }},
        {"parts[1].size", [](Json& j) { j["parts"][1]["size"] = "1"; }},
        {"labels", [](Json& j) { j["labels"] = "red"; }},
        {"labels[0]", [](Json& j) { j["labels"] = Json::array({1}); }},
    };
    // Each case is checked twice: decoding straight from the Json value, and decoding from its
    // dumped text, which goes through the shape-driven parser.
    for (const auto& [path, change] : cases) {
        Json document = json::encodeValue(assembly());
        change(document);
        try {
            json::decodeValue<Assembly>(document);
            ADD_FAILURE() << path << ": decoded";
        } catch (const JsonError& e) {
            EXPECT_EQ(e.path(), path) << e.what();
        }
        // Read from its text, which keeps only what the record reads, it fails alike.
        try {
            json::decode<Assembly>(json::dump(document));
            ADD_FAILURE() << path << ": decoded from its text";
        } catch (const JsonError& e) {
            EXPECT_EQ(e.path(), path) << e.what();
        }
    }
}

// A record with a reading of its own that asks for a key its list does not name.
struct Versioned {
    qint32 count = 0;
    qint32 revision = 0;
    std::map<QString, qint32> tallies;

    static void fields(auto& self, auto&& visit)
    {
        visit("count", self.count);
        visit("tallies", self.tallies);
    }
};

// The listed fields are read by the generic json::fromJson, and then revision is read here. When
// the key is absent, revision keeps its default of 0.
void fromJson(const Json& json, Versioned& value)
{
    json::fromJson<Versioned>(json, value);
    if (json.contains("revision"))
        value.revision = json::decodeValue<qint32>(json.at("revision"));
}

// Read from its text, a record keeps nothing of what its reader never asks for: keys it does not
// name, at any depth, however much they hold. A plain value given a list or an object where the
// record wants text still fails for what it is, and the keys of a map are all kept.
TEST(JsonFields, WhatNoReaderAsksForIsReadPastAsTheTextIsParsed)
{
    // The junk holds an object, an array, a string and a number, so skipping it has to pass over
    // nested containers of every kind.
    const Json junk = Json::array({Json::object({{"deep", Json::array({1, 2, 3})}}), "text", 4});
    Json document = json::encodeValue(assembly());
    document["unread"] = junk;
    document["main"]["unread"] = junk;
    document["parts"][0]["unread"] = junk;
    const QByteArray text = json::dump(document);
    EXPECT_EQ(json::decode<Assembly>(text), assembly());

    // Parsing with the record's shape gives back only what the reader would read. Unread keys are
    // dropped at the top, inside main and inside parts[0], so the result equals a plain encoding.
    const Json kept = json::parse(text, {}, json::shapeOf<Assembly>());
    EXPECT_FALSE(kept.contains("unread"));
    EXPECT_FALSE(kept["main"].contains("unread"));
    EXPECT_FALSE(kept["parts"][0].contains("unread"));
    EXPECT_EQ(kept, json::encodeValue(assembly()));

    Json wrongKind = json::encodeValue(assembly());
    // A string field given an array is not skipped. It still fails, with a reason that names both
    // the expected kind and the kind found.
    wrongKind["main"]["name"] = junk;
    try {
        json::decode<Assembly>(json::dump(wrongKind));
        ADD_FAILURE() << "decoded";
    } catch (const JsonError& e) {
        EXPECT_EQ(e.path(), "main.name");
        EXPECT_EQ(e.reason(), "expected a string, found an array");
    }

    // Versioned has its own fromJson, so its reading gets the whole object. revision therefore
    // survives even though the field list does not name it, while x is simply not read.
    const Versioned versioned
        = json::decode<Versioned>(QByteArray(R"({"count":2,"revision":7,"tallies":{"a":1,"b":2},"x":[1]})"));
    EXPECT_EQ(versioned.count, 2);
    EXPECT_EQ(versioned.revision, 7) << "a record's own reading has all of its text";
    // Both keys of the map are kept, even though the field list names only "tallies" and not its
    // keys.
    EXPECT_EQ(versioned.tallies, (std::map<QString, qint32>{{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}}));
}

TEST(JsonFields, ARecordsOwnCodingComesFirst)
{
    // The custom toJson is used for writing. It passes 4 through and throws for -1, while reading
    // without a custom fromJson accepts -1.
    EXPECT_EQ(json::encode(Checked{4}), QByteArray(R"({"count":4})"));
    EXPECT_THROW(json::encode(Checked{-1}), JsonError);
    EXPECT_EQ(json::decode<Checked>(QByteArray(R"({"count":-1})")).count, -1);
}

// A record that holds records of its own kind, at any depth.
struct Folder {
    QString name;
    // An optional vector of its own kind allows nesting to any depth. An empty children list is
    // kept as an empty vector, which is different from an absent one.
    std::optional<std::vector<Folder>> children;

    static void fields(auto& self, auto&& visit)
    {
        visit("name", self.name);
        visit("children", self.children);
    }

    bool operator==(const Folder&) const = default;
};

// A record that holds its own kind is read by the same shape at every depth.
TEST(JsonFields, ARecordHoldingItsOwnKindIsReadByItsShapeAtEveryDepth)
{
    const QByteArray text = R"({"name":"a","x":[1],"children":[{"name":"b","x":{"y":2},)"
                            R"("children":[{"name":"c","x":"z","children":[]}]}]})";
    // The unread x keys are dropped at all three depths, and every name and children list is kept.
    const Json kept = json::parse(text, {}, json::shapeOf<Folder>());
    EXPECT_EQ(kept, Json::parse(R"({"name":"a","children":[{"name":"b","children":[{"name":"c","children":[]}]}]})"));
    const Folder c{QStringLiteral("c"), std::vector<Folder>{}};
    const Folder b{QStringLiteral("b"), std::vector<Folder>{c}};
    EXPECT_EQ(json::decode<Folder>(text), (Folder{QStringLiteral("a"), std::vector<Folder>{b}}));
}

} // namespace
} // namespace zuvo
