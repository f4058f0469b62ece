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

// Parses a whole document, keeping only what the bounds allow of the lists they name.
Json parse(QByteArrayView bytes, std::span<const ListBound> bounds);

// A record whose lists from a peer are bounded names them in a static `kListBounds`.
template<typename T>
concept HasListBounds = requires { std::span<const ListBound>(T::kListBounds); };

template<typename T>
QByteArray encode(const T& value, Format format = Format::Compact)
{
    return dump(encodeValue(value), format);
}

template<typename T>
T decode(QByteArrayView bytes)
{
    if constexpr (HasListBounds<T>)
        return decodeValue<T>(parse(bytes, std::span<const ListBound>(T::kListBounds)));
    else
        return decodeValue<T>(parse(bytes));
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
        return decodeValue<T>(parse(bytes, bounds));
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
        for (const auto& [key, value] : values)
            out[key.toStdString()] = Codec<T>::encode(value);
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
} // namespace zuvo
