/*
 * Helpers around the Json type: type and reason errors thrown as JsonError, writing text with
 * every "/" escaped, quoting strings by hand, and parsing either whole or through BoundedBuilder
 * under a ShapedSax built with a Shape. BoundedBuilder keeps only the first elements of arrays
 * named by a ListBound and records how many it dropped in the enclosing object under the bound's
 * count key. Codecs turn byte arrays into base64 strings, dates into whole-second UTC ISO-8601
 * strings, and read URLs strictly.
 */
#include "Platform/Json.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <cstring>

namespace zuvo::json {

namespace {

// Names a value with its article for failType messages, as in "expected a date string, found an
// integer"; signed and unsigned integers read alike.
const char* typeName(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::object:
        return "an object";
    case Json::value_t::array:
        return "an array";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::boolean:
        return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "an integer";
    case Json::value_t::number_float:
        return "a fractional number";
    default:
        return "an unsupported value";
    }
}

// Builds the document as the plain parser does, but drops the elements of bounded lists past
// their limit as they come: their text is read, nothing of them is kept.
class BoundedBuilder final : public nlohmann::json_sax<Json> {
public:
    // The root is filled in through the reference; the bounds are only viewed, so their storage
    // must outlive the parse.
    BoundedBuilder(Json& root, std::span<const ListBound> bounds)
        : m_root(root)
        , m_bounds(bounds)
    {
    }

    // Every scalar goes through add, so it is dropped while skipping or once its array is past its
    // bound.
    bool null() override { return add(Json(nullptr)); }
    bool boolean(bool value) override { return add(Json(value)); }
    bool number_integer(number_integer_t value) override { return add(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return add(Json(value)); }
    bool string(string_t& value) override { return add(Json(std::move(value))); }
    bool binary(binary_t& value) override { return add(Json(std::move(value))); }

    bool start_object(std::size_t) override { return open(Json::object(), false); }
    bool start_array(std::size_t) override { return open(Json::array(), true); }

    bool key(string_t& name) override
    {
        // Keys inside a dropped element are ignored, since no frame stands for it.
        if (m_skipping > 0)
            return true;
        Frame& frame = m_frames.back();
        // The member is created as null right away and filled by the next value event; a repeated
        // key reuses its slot, so the later value wins.
        frame.slot = &(*frame.value)[name];
        frame.key = name;
        return true;
    }

    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Frame {
        // Points into the tree being built; it stays valid because nothing is added to a parent
        // container while a child's frame is open.
        Json* value = nullptr;
        // Objects: where the next value goes, and the key naming it.
        Json* slot = nullptr;
        std::string key;
        // Arrays: the bound on their elements, and how many came.
        const ListBound* bound = nullptr;
        // Counts every element that came, kept or dropped.
        std::size_t count = 0;
        // Objects: the counts of elements dropped from their bounded lists, by count key.
        std::map<std::string, std::uint64_t, std::less<>> dropped;
    };

    // Whether the next element of the innermost array is one too many; counts it when dropped.
    bool dropsNext()
    {
        // The document's top-level value is never dropped.
        if (m_frames.empty())
            return false;
        Frame& frame = m_frames.back();
        // The count rises before the test: with a limit of 2, elements one and two are kept and
        // the third on are dropped.
        if (!frame.bound || ++frame.count <= frame.bound->limit)
            return false;
        // The drop is charged to the enclosing object's frame; a bounded array at the top level
        // has none, so its drops go uncounted.
        if (!frame.bound->countKey.empty() && m_frames.size() > 1)
            ++m_frames[m_frames.size() - 2].dropped[std::string(frame.bound->countKey)];
        return true;
    }

    Json* place(Json value)
    {
        // No open frame means this value is the document's root.
        if (m_frames.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Frame& frame = m_frames.back();
        // Arrays append; objects write into the slot chosen by the latest key.
        if (frame.value->is_array()) {
            frame.value->push_back(std::move(value));
            return &frame.value->back();
        }
        *frame.slot = std::move(value);
        return frame.slot;
    }

    bool add(Json value)
    {
        if (m_skipping == 0 && !dropsNext())
            place(std::move(value));
        return true;
    }

    bool open(Json empty, bool isArray)
    {
        // A dropped array or object raises the skip depth, so every event up to its matching close
        // is ignored.
        if (m_skipping > 0 || dropsNext()) {
            ++m_skipping;
            return true;
        }
        const ListBound* bound = nullptr;
        // Bounds apply only to an array that is an object member, found by its key, or the
        // top-level value, found by the empty key; arrays inside arrays get none, and the last
        // matching bound wins.
        if (isArray && (m_frames.empty() || m_frames.back().value->is_object())) {
            const std::string_view key = m_frames.empty() ? std::string_view() : m_frames.back().key;
            for (const ListBound& candidate : m_bounds) {
                if (candidate.key == key)
                    bound = &candidate;
            }
        }
        Frame frame;
        // Placed before its frame is pushed, so the new container lands in its parent, not inside
        // itself.
        frame.value = place(std::move(empty));
        frame.bound = bound;
        m_frames.push_back(std::move(frame));
        return true;
    }

    bool close()
    {
        // A close inside a dropped element only unwinds one level of skipping.
        if (m_skipping > 0) {
            --m_skipping;
            return true;
        }
        Frame& frame = m_frames.back();
        // An existing unsigned count under that key is added to (3 written plus 2 dropped gives
        // 5); any other value there is replaced.
        for (const auto& [countKey, count] : frame.dropped) {
            Json& total = (*frame.value)[countKey];
            total = (total.is_number_unsigned() ? total.get<std::uint64_t>() : 0) + count;
        }
        m_frames.pop_back();
        return true;
    }

    Json& m_root;
    std::span<const ListBound> m_bounds;
    std::vector<Frame> m_frames;
    // The depth inside an element being dropped.
    int m_skipping = 0;
};

} // namespace

void fail(const char* reason)
{
    // The error carries only the reason, no location.
    throw JsonError({}, reason);
}

void failType(const Json& value, const char* expected)
{
    throw JsonError({}, std::string("expected ") + expected + ", found " + typeName(value));
}

QByteArray dump(const Json& value, Format format)
{
    // Indent 2 when pretty, none otherwise; non-ASCII stays as UTF-8, and invalid UTF-8 is
    // replaced instead of throwing.
    const std::string text = value.dump(format == Format::Pretty ? 2 : -1, ' ', false,
                                        Json::error_handler_t::replace);
    // '/' can only occur inside strings in JSON text, so escaping it here is exact.
    QByteArray out;
    // A sixteenth extra room is a guess for the added backslashes.
    out.reserve(qsizetype(text.size() + text.size() / 16));
    const char* at = text.data();
    const char* const end = at + text.size();
    // Each "/" becomes "\/" and the text between is copied in runs: `"a/b"` becomes `"a\/b"`.
    while (const char* slash = static_cast<const char*>(std::memchr(at, '/', size_t(end - at)))) {
        out.append(at, slash - at).append("\\/", 2);
        at = slash + 1;
    }
    out.append(at, end - at);
    return out;
}

namespace {

// The letter after the backslash of a character escaped in short; 0 for any other.
char shortEscape(char c)
{
    // "/" has a short escape too, matching dump.
    switch (c) {
    case '"':
    case '\\':
    case '/':
        return c;
    case '\b':
        return 'b';
    case '\f':
        return 'f';
    case '\n':
        return 'n';
    case '\r':
        return 'r';
    case '\t':
        return 't';
    default:
        return 0;
    }
}

} // namespace

void appendQuoted(QByteArray& out, QByteArrayView utf8)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out.append('"');
    // The runs between the characters to escape are copied whole.
    const char* run = utf8.data();
    const char* const end = run + utf8.size();
    for (const char* at = run; at != end; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        const char letter = shortEscape(*at);
        // Bytes from 0x20 up without a short escape, including every byte of a multi-byte UTF-8
        // character, stay in the run unchanged.
        if (!letter && byte >= 0x20)
            continue;
        out.append(run, at - run);
        run = at + 1;
        if (letter) {
            const char escaped[] = {'\\', letter};
            out.append(escaped, sizeof escaped);
        } else {
            const char escaped[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xf]};
            out.append(escaped, sizeof escaped);
        }
    }
    out.append(run, end - run);
    out.append('"');
}

QByteArray quoted(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    // Room for the text, a little for escapes, and the two quotes.
    out.reserve(utf8.size() + utf8.size() / 8 + 2);
    appendQuoted(out, utf8);
    return out;
}

Json parse(QByteArrayView bytes)
{
    try {
        // Any parse failure becomes the same message; nlohmann's detail is dropped.
        return Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::exception&) {
        throw JsonError({}, "The data is not valid JSON.");
    }
}

const Shape* Shape::field(std::string_view key) const
{
    // Linear scan; the first field with that key wins, and an unknown key gives null.
    for (const auto& [name, shape] : fields) {
        if (name == key)
            return shape;
    }
    return nullptr;
}

const Shape& Shape::anything()
{
    // One default-constructed Shape, built on first use and shared by every caller.
    static const Shape any;
    return any;
}

Json parse(QByteArrayView bytes, std::span<const ListBound> bounds, const Shape& shape)
{
    Json root;
    BoundedBuilder builder(root, bounds);
    // Events reach the builder through the ShapedSax built around it with `shape`.
    ShapedSax<BoundedBuilder> shaped(builder, shape);
    bool parsed = false;
    try {
        // A false return, as parse_error gives, and a thrown exception both end in the one error
        // below.
        parsed = Json::sax_parse(bytes.begin(), bytes.end(), &shaped);
    } catch (const Json::exception&) {
        parsed = false;
    }
    if (!parsed)
        throw JsonError({}, "The data is not valid JSON.");
    return root;
}

QString dateToString(const QDateTime& date)
{
    // Converted to UTC first, so an instant given at offset +02:00 is written two hours earlier
    // with "Z".
    return date.toUTC().toString(Qt::ISODate);
}

std::optional<QDateTime> dateFromString(const QString& text)
{
    // Requires whole seconds and an explicit zone, so fractional seconds or a missing offset are
    // refused before Qt reads the text.
    static const QRegularExpression form(QStringLiteral(
        R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDateTime date = QDateTime::fromString(text, Qt::ISODate);
    // The pattern only checks digit counts; Qt refuses impossible values such as a thirteenth
    // month.
    if (!date.isValid())
        return std::nullopt;
    // Returned in UTC whatever offset the text carried.
    return date.toUTC();
}

QByteArray Codec<QByteArray>::decode(const Json& in)
{
    if (!in.is_string())
        failType(in, "a base64 string");
    const auto& text = in.get_ref<const std::string&>();
    // Any character outside base64 fails the decode instead of being skipped; the raw view avoids
    // a copy while the string is alive.
    auto result = QByteArray::fromBase64Encoding(QByteArray::fromRawData(text.data(), qsizetype(text.size())),
                                                 QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        fail("invalid base64 data");
    return *result;
}

Json Codec<QDateTime>::encode(const QDateTime& value)
{
    // An invalid date is refused rather than written as an empty string.
    if (!value.isValid())
        fail("invalid date");
    return dateToString(value).toStdString();
}

QDateTime Codec<QDateTime>::decode(const Json& in)
{
    if (!in.is_string())
        failType(in, "a date string");
    const auto date = dateFromString(QString::fromStdString(in.get_ref<const std::string&>()));
    if (!date)
        fail("expected an ISO-8601 date with whole seconds");
    return *date;
}

QUrl Codec<QUrl>::decode(const Json& in)
{
    if (!in.is_string())
        failType(in, "a URL string");
    // Strict mode makes malformed text give an invalid URL, which is refused.
    const QUrl url(QString::fromStdString(in.get_ref<const std::string&>()), QUrl::StrictMode);
    if (!url.isValid())
        fail("invalid URL");
    return url;
}

} // namespace zuvo::json
