#pragma once

// JSON coding of the system's records on nlohmann-json.
//
// A record is a plain struct that names each of its fields once, with its key:
//     struct FileVerification {
//         QString filePath;
//         ...
//         static void fields(auto& self, auto&& visit)
//         {
//             visit("filePath", self.filePath);
//             ...
//         }
//     };
// The list serves both directions: writing puts each field under its key, reading gets it.
// A list that records of the format gained later is named through json::omittedWhenEmpty.
// A record whose coding has rules of its own declares the free functions beside it instead,
// found by argument-dependent lookup and preferred over the ones made from the list:
//     void toJson(Json& json, const MigrationLog& value);
//     void fromJson(const Json& json, MigrationLog& value);
// written with json::Writer and json::Reader, walking the list with a visitor of its own.
//
// Reading is strict: a missing required key, a value of the wrong type, a number out of range
// or an unknown enumeration text fails with JsonError; a missing or null optional reads as
// absent and unknown keys are ignored. Absent optionals are left out when writing. Dates are
// ISO-8601 with whole seconds ("Z" when written), binary data is standard base64.

#include "Platform/EnumText.h"
#include "Platform/JsonError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zuvo {

using Json = nlohmann::json;

namespace json {

enum class Format {
    Compact, // frame headers and payloads
    Pretty,  // files on disk; keys are always sorted
};

// What a record's field list is checked against: a visitor that takes any field.
struct AnyField {
    template<typename T>
    void operator()(const char* key, T&& member) const;
};

// A list left out of the text while it is empty, and read as empty when its key is missing or
// null: a field that peers and files older than it do not have.
template<typename List>
struct OmittedWhenEmpty {
    List& list;
};

template<typename List>
OmittedWhenEmpty<List> omittedWhenEmpty(List& list)
{
    return {list};
}

template<typename T>
concept FieldList = requires(T& record) { T::fields(record, AnyField{}); };

// The coding of a record made from its field list; defined below, after Writer and Reader.
template<FieldList T>
void toJson(Json& json, const T& value);
template<FieldList T>
void fromJson(const Json& json, T& value);

// Coding of one value. The primary template codes records through their toJson/fromJson.
template<typename T>
struct Codec {
    static Json encode(const T& value)
    {
        Json out;
        toJson(out, value);
        return out;
    }
    static T decode(const Json& in)
    {
        T value{};
        fromJson(in, value);
        return value;
    }
};

template<typename T>
Json encodeValue(const T& value)
{
    return Codec<T>::encode(value);
}

template<typename T>
T decodeValue(const Json& in)
{
    return Codec<T>::decode(in);
}

// Text of a document. Forward slashes in strings are escaped ("\/"), as peers and earlier
// files of this format have them.
QByteArray dump(const Json& value, Format format = Format::Compact);

// Appends UTF-8 text as a JSON string, escaped as dump() writes strings.
void appendQuoted(QByteArray& out, QByteArrayView utf8);
// Text as a JSON string, as dump() writes it.
QByteArray quoted(const QString& text);

// Parses a whole document; malformed text fails with JsonError.
Json parse(QByteArrayView bytes);

// A list that a peer's document may make as long as it likes. Past `limit` elements, the
// elements of every array held under `key` (an empty key: the document, when it is an array) are
// read and dropped as the text is parsed, so they never take memory; with a `countKey`, the
// object holding the array has the number dropped added to that key (which it may already
// carry).
struct ListBound {
    std::string_view key;
    std::size_t limit = 0;
    std::string_view countKey = {};
};

// What a reader takes of a document: the keys an object's reader asks for and what each of them
// holds, what the elements of a list hold. Parsed by its shape, a document keeps nothing else:
// what no reader asks for is read past as the text goes by and never takes memory.
struct Shape {
    enum class Kind {
        // Anything, kept whole.
        any,
        // Text, a number or a truth value.
        value,
        object,
        list,
        // An object whose keys are data, each holding an `element`.
        map,
    };
    Kind kind = Kind::any;
    // Objects: the keys read, each with the shape of what it holds.
    std::vector<std::pair<std::string_view, const Shape*>> fields;
    // Lists and maps: the shape of each element.
    const Shape* element = nullptr;

    // What `key` of an object of this shape holds; null when no reader asks for it.
    const Shape* field(std::string_view key) const;
    static const Shape& anything();
};

// Parses a whole document, keeping only what the bounds allow of the lists they name, and of
// the rest only what `shape` reads.
Json parse(QByteArrayView bytes, std::span<const ListBound> bounds, const Shape& shape = Shape::anything());

// A record whose lists from a peer are bounded names them in a static `kListBounds`.
template<typename T>
concept HasListBounds = requires { std::span<const ListBound>(T::kListBounds); };

template<typename T>
const Shape& shapeOf();

template<typename T>
std::span<const ListBound> listBoundsOf()
{
    if constexpr (HasListBounds<T>)
        return std::span<const ListBound>(T::kListBounds);
    else
        return {};
}

template<typename T>
QByteArray encode(const T& value, Format format = Format::Compact)
{
    return dump(encodeValue(value), format);
}

// Reads a record from its text: only what it reads of the text is kept on the way.
template<typename T>
T decode(QByteArrayView bytes)
{
    return decodeValue<T>(parse(bytes, listBoundsOf<T>(), shapeOf<T>()));
}

// As decode, but gives nothing on failure; the reason goes to *error when asked for.
template<typename T>
std::optional<T> tryDecode(QByteArrayView bytes, QString* error = nullptr)
{
    try {
        return decode<T>(bytes);
    } catch (const JsonError& e) {
        if (error)
            *error = e.message();
        return std::nullopt;
    }
}

// As tryDecode, keeping only what `bounds` allow of the lists they name.
template<typename T>
std::optional<T> tryDecode(QByteArrayView bytes, std::span<const ListBound> bounds)
{
    try {
        return decodeValue<T>(parse(bytes, bounds, shapeOf<T>()));
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

[[noreturn]] void fail(const char* reason);
[[noreturn]] void failType(const Json& value, const char* expected);

QString dateToString(const QDateTime& date);
// Accepts "YYYY-MM-DDTHH:MM:SS" followed by "Z" or "+HH:MM"/"-HH:MM"; fractions are refused.
std::optional<QDateTime> dateFromString(const QString& text);

// Writes the fields of one object.
class Writer {
public:
    explicit Writer(Json& target)
        : m_target(target)
    {
        m_target = Json::object();
    }

    template<typename T>
    void put(const char* key, const T& value)
    {
        m_target[key] = Codec<T>::encode(value);
    }

    template<typename T>
    void put(const char* key, const std::optional<T>& value)
    {
        if (value)
            m_target[key] = Codec<T>::encode(*value);
    }

    template<typename List>
    void put(const char* key, OmittedWhenEmpty<List> field)
    {
        if (!field.list.empty())
            put(key, std::as_const(field.list));
    }

private:
    Json& m_target;
};

// Reads the fields of one object; the field's type says whether it is required.
class Reader {
public:
    explicit Reader(const Json& source)
        : m_source(source)
    {
        if (!m_source.is_object())
            failType(m_source, "an object");
    }

    bool has(const char* key) const
    {
        const auto it = m_source.find(key);
        return it != m_source.end() && !it->is_null();
    }

    template<typename T>
    void get(const char* key, T& out) const
    {
        const auto it = m_source.find(key);
        if (it == m_source.end())
            throw JsonError(key, "required key is missing");
        try {
            out = Codec<T>::decode(*it);
        } catch (const JsonError& e) {
            throw e.inside(key);
        }
    }

    template<typename T>
    void get(const char* key, std::optional<T>& out) const
    {
        const auto it = m_source.find(key);
        if (it == m_source.end() || it->is_null()) {
            out.reset();
            return;
        }
        try {
            out = Codec<T>::decode(*it);
        } catch (const JsonError& e) {
            throw e.inside(key);
        }
    }

    template<typename List>
    void get(const char* key, OmittedWhenEmpty<List> field) const
    {
        std::optional<List> read;
        get(key, read);
        field.list = std::move(read).value_or(List());
    }

    template<typename T>
    T value(const char* key) const
    {
        T out{};
        get(key, out);
        return out;
    }

private:
    const Json& m_source;
};

template<FieldList T>
void toJson(Json& json, const T& value)
{
    Writer w(json);
    T::fields(value, [&w](const char* key, const auto& member) { w.put(key, member); });
}

template<FieldList T>
void fromJson(const Json& json, T& value)
{
    const Reader r(json);
    T::fields(value, [&r](const char* key, auto&& member) { r.get(key, member); });
}

template<>
struct Codec<Json> {
    static Json encode(const Json& value) { return value; }
    static Json decode(const Json& in) { return in; }
};

template<>
struct Codec<bool> {
    static Json encode(bool value) { return value; }
    static bool decode(const Json& in)
    {
        if (!in.is_boolean())
            failType(in, "a boolean");
        return in.get<bool>();
    }
};

template<typename I>
    requires std::integral<I> && (!std::same_as<I, bool>)
struct Codec<I> {
    static Json encode(I value) { return value; }
    static I decode(const Json& in)
    {
        if (in.is_number_unsigned()) {
            const auto value = in.get<std::uint64_t>();
            if (value > std::uint64_t(std::numeric_limits<I>::max()))
                fail("number is out of range");
            return I(value);
        }
        if (in.is_number_integer()) {
            const auto value = in.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<I>) {
                if (value < 0)
                    fail("number must not be negative");
                if (std::uint64_t(value) > std::uint64_t(std::numeric_limits<I>::max()))
                    fail("number is out of range");
            } else {
                if (value < std::int64_t(std::numeric_limits<I>::min())
                    || value > std::int64_t(std::numeric_limits<I>::max()))
                    fail("number is out of range");
            }
            return I(value);
        }
        failType(in, "an integer");
    }
};

template<std::floating_point F>
struct Codec<F> {
    static Json encode(F value) { return value; }
    static F decode(const Json& in)
    {
        if (!in.is_number())
            failType(in, "a number");
        return in.get<F>();
    }
};

template<>
struct Codec<std::string> {
    static Json encode(const std::string& value) { return value; }
    static std::string decode(const Json& in)
    {
        if (!in.is_string())
            failType(in, "a string");
        return in.get_ref<const std::string&>();
    }
};

template<>
struct Codec<QString> {
    static Json encode(const QString& value) { return value.toStdString(); }
    static QString decode(const Json& in)
    {
        if (!in.is_string())
            failType(in, "a string");
        const auto& text = in.get_ref<const std::string&>();
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    }
};

template<>
struct Codec<QByteArray> {
    static Json encode(const QByteArray& value) { return value.toBase64().toStdString(); }
    static QByteArray decode(const Json& in);
};

template<>
struct Codec<QDateTime> {
    static Json encode(const QDateTime& value);
    static QDateTime decode(const Json& in);
};

template<>
struct Codec<QUrl> {
    static Json encode(const QUrl& value) { return value.toString(QUrl::FullyEncoded).toStdString(); }
    static QUrl decode(const Json& in);
};

template<HasEnumText E>
struct Codec<E> {
    static Json encode(E value) { return enumToString(value).toStdString(); }
    static E decode(const Json& in)
    {
        if (!in.is_string())
            failType(in, "a string");
        const auto value = enumFromString<E>(std::string_view(in.get_ref<const std::string&>()));
        if (!value)
            fail("unknown value");
        return *value;
    }
};

template<typename T>
struct Codec<std::optional<T>> {
    static Json encode(const std::optional<T>& value)
    {
        return value ? Codec<T>::encode(*value) : Json(nullptr);
    }
    static std::optional<T> decode(const Json& in)
    {
        if (in.is_null())
            return std::nullopt;
        return Codec<T>::decode(in);
    }
};

template<typename List, typename T>
struct ListCodec {
    static Json encode(const List& values)
    {
        Json out = Json::array();
        out.get_ref<Json::array_t&>().reserve(size_t(values.size()));
        for (const auto& value : values)
            out.push_back(Codec<T>::encode(value));
        return out;
    }
    static List decode(const Json& in)
    {
        if (!in.is_array())
            failType(in, "an array");
        List out;
        out.reserve(decltype(out.size())(in.size()));
        size_t index = 0;
        for (const auto& element : in) {
            try {
                out.push_back(Codec<T>::decode(element));
            } catch (const JsonError& e) {
                throw e.insideIndex(index);
            }
            ++index;
        }
        return out;
    }
};

template<typename T>
struct Codec<std::vector<T>> : ListCodec<std::vector<T>, T> {};

template<typename T>
struct Codec<QList<T>> : ListCodec<QList<T>, T> {};

template<typename T>
struct Codec<std::map<QString, T>> {
    static Json encode(const std::map<QString, T>& values)
    {
        Json out = Json::object();
        // The keys mostly come in the object's own order: each goes in at the end, unsearched.
        auto& object = out.get_ref<Json::object_t&>();
        for (const auto& [key, value] : values)
            object.insert_or_assign(object.end(), key.toStdString(), Codec<T>::encode(value));
        return out;
    }
    static std::map<QString, T> decode(const Json& in)
    {
        if (!in.is_object())
            failType(in, "an object");
        std::map<QString, T> out;
        for (const auto& [key, value] : in.items()) {
            try {
                out.emplace(QString::fromStdString(key), Codec<T>::decode(value));
            } catch (const JsonError& e) {
                throw e.inside(key);
            }
        }
        return out;
    }
};

} // namespace json

namespace jsonreading {

// Whether a record has a reading of its own (a fromJson beside it). Asked from here, where no
// fromJson is declared, only the record's own is found.
template<typename T>
concept HasOwnReading = requires(const Json& json, T& value) { fromJson(json, value); };

} // namespace jsonreading

namespace json {

// A record with a reading of its own says, with a static `kReadsItsFieldsOnly`, that the reading
// asks for the keys of its field list and nothing else: its documents are then parsed by its
// shape. Any other record with a reading of its own is kept whole.
template<typename T>
concept ReadByItsFields
    = FieldList<T> && (!jsonreading::HasOwnReading<T> || requires { requires T::kReadsItsFieldsOnly; });

namespace shapes {

template<typename T>
struct Element {
};
template<typename T>
struct Element<std::vector<T>> {
    using Type = T;
    static constexpr Shape::Kind kind = Shape::Kind::list;
};
template<typename T>
struct Element<QList<T>> {
    using Type = T;
    static constexpr Shape::Kind kind = Shape::Kind::list;
};
template<typename T>
struct Element<std::map<QString, T>> {
    using Type = T;
    static constexpr Shape::Kind kind = Shape::Kind::map;
};

template<typename T>
concept Container = requires { typename Element<T>::Type; };

template<typename T>
struct Unwrapped {
    using Type = T;
};
template<typename T>
struct Unwrapped<std::optional<T>> {
    using Type = T;
};
template<typename List>
struct Unwrapped<OmittedWhenEmpty<List>> {
    using Type = std::remove_const_t<List>;
};

template<typename T>
concept Plain = std::integral<T> || std::floating_point<T> || HasEnumText<T> || std::same_as<T, QString>
    || std::same_as<T, std::string> || std::same_as<T, QByteArray> || std::same_as<T, QDateTime>
    || std::same_as<T, QUrl>;

} // namespace shapes

// Gathers the shape of a record from its field list: T::fields(probe, FieldShapes{shape}), with
// `shape` an object.
struct FieldShapes {
    Shape& shape;

    template<typename Member>
    void operator()(const char* key, Member&&) const
    {
        shape.fields.emplace_back(key, &shapeOf<std::remove_cvref_t<Member>>());
    }
};

namespace shapes {

template<typename T>
Shape make()
{
    using Value = typename Unwrapped<T>::Type;
    if constexpr (!std::same_as<Value, T>) {
        return shapeOf<Value>();
    } else if constexpr (Container<T>) {
        return {Element<T>::kind, {}, &shapeOf<typename Element<T>::Type>()};
    } else if constexpr (Plain<T>) {
        return {Shape::Kind::value, {}, nullptr};
    } else if constexpr (ReadByItsFields<T>) {
        Shape shape{Shape::Kind::object, {}, nullptr};
        T probe{};
        T::fields(probe, FieldShapes{shape});
        return shape;
    } else {
        return Shape::anything();
    }
}

} // namespace shapes

template<typename T>
const Shape& shapeOf()
{
    static Shape shape;
    // A record that holds records of its own kind meets itself while its shape is made: what it
    // holds has that shape too, complete once it is made.
    thread_local bool making = false;
    if (making)
        return shape;
    static const bool made = [] {
        making = true;
        Shape whole = shapes::make<T>();
        shape = std::move(whole);
        making = false;
        return true;
    }();
    (void)made;
    return shape;
}

// Passes the parts of a document on to `Handler` as far as `shape` reads them: the keys no reader
// asks for, and all under them, are parsed and dropped; a list or an object where something else
// belongs is passed on empty, so that its reader still refuses it for what it is.
template<typename Handler>
class ShapedSax {
public:
    ShapedSax(Handler& handler, const Shape& shape)
        : m_handler(handler)
        , m_root(&shape)
    {
    }

    bool null()
    {
        return plain([&] { return m_handler.null(); });
    }
    bool boolean(bool value)
    {
        return plain([&] { return m_handler.boolean(value); });
    }
    bool number_integer(Json::number_integer_t value)
    {
        return plain([&] { return m_handler.number_integer(value); });
    }
    bool number_unsigned(Json::number_unsigned_t value)
    {
        return plain([&] { return m_handler.number_unsigned(value); });
    }
    bool number_float(Json::number_float_t value, const Json::string_t& text)
    {
        return plain([&] { return m_handler.number_float(value, text); });
    }
    bool string(Json::string_t& value)
    {
        return plain([&] { return m_handler.string(value); });
    }
    bool binary(Json::binary_t& value)
    {
        return plain([&] { return m_handler.binary(value); });
    }

    bool start_object(std::size_t size) { return open(false, size); }
    bool start_array(std::size_t size) { return open(true, size); }
    bool end_object() { return close(false); }
    bool end_array() { return close(true); }

    bool key(Json::string_t& name)
    {
        if (m_skipping > 0)
            return true;
        const Shape& object = *m_open.back().shape;
        if (object.kind == Shape::Kind::object) {
            m_next = object.field(name);
            // The value that follows is read past.
            if (!m_next)
                return true;
        } else {
            m_next = object.kind == Shape::Kind::map ? object.element : &Shape::anything();
        }
        return m_handler.key(name);
    }

    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error)
    {
        return m_handler.parse_error(position, token, error);
    }

private:
    struct Open {
        const Shape* shape;
        bool isList;
    };

    // The shape of the value that comes now; null when it is read past.
    const Shape* nextShape()
    {
        if (m_open.empty())
            return std::exchange(m_root, &Shape::anything());
        const Open& container = m_open.back();
        if (!container.isList)
            return std::exchange(m_next, nullptr);
        return container.shape->kind == Shape::Kind::list ? container.shape->element : &Shape::anything();
    }

    template<typename Pass>
    bool plain(Pass pass)
    {
        if (m_skipping > 0 || !nextShape())
            return true;
        return pass();
    }

    bool open(bool isList, std::size_t size)
    {
        if (m_skipping > 0) {
            ++m_skipping;
            return true;
        }
        const Shape* shape = nextShape();
        if (!shape) {
            m_skipping = 1;
            return true;
        }
        const bool fits = shape->kind == Shape::Kind::any
            || (isList ? shape->kind == Shape::Kind::list
                       : shape->kind == Shape::Kind::object || shape->kind == Shape::Kind::map);
        if (!fits) {
            m_skipping = 1;
            return isList ? m_handler.start_array(0) && m_handler.end_array()
                          : m_handler.start_object(0) && m_handler.end_object();
        }
        m_open.push_back({shape, isList});
        return isList ? m_handler.start_array(size) : m_handler.start_object(size);
    }

    bool close(bool isList)
    {
        if (m_skipping > 0) {
            --m_skipping;
            return true;
        }
        m_open.pop_back();
        return isList ? m_handler.end_array() : m_handler.end_object();
    }

    Handler& m_handler;
    const Shape* m_root;
    const Shape* m_next = nullptr;
    std::vector<Open> m_open;
    // The depth inside a value being read past.
    int m_skipping = 0;
};

} // namespace json
} // namespace zuvo
