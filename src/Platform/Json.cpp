#include "Platform/Json.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace zuvo::json {

namespace {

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

} // namespace

void fail(const char* reason)
{
    throw JsonError({}, reason);
}

void failType(const Json& value, const char* expected)
{
    throw JsonError({}, std::string("expected ") + expected + ", found " + typeName(value));
}

QByteArray dump(const Json& value, Format format)
{
    const std::string text = value.dump(format == Format::Pretty ? 2 : -1, ' ', false,
                                        Json::error_handler_t::replace);
    // '/' can only occur inside strings in JSON text, so escaping it here is exact.
    QByteArray out;
    out.reserve(qsizetype(text.size() + text.size() / 16));
    for (const char c : text) {
        if (c == '/')
            out.append('\\');
        out.append(c);
    }
    return out;
}

Json parse(QByteArrayView bytes)
{
    try {
        return Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::exception&) {
        throw JsonError({}, "The data is not valid JSON.");
    }
}

QString dateToString(const QDateTime& date)
{
    return date.toUTC().toString(Qt::ISODate);
}

std::optional<QDateTime> dateFromString(const QString& text)
{
    static const QRegularExpression form(QStringLiteral(
        R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDateTime date = QDateTime::fromString(text, Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

QByteArray Codec<QByteArray>::decode(const Json& in)
{
    if (!in.is_string())
        failType(in, "a base64 string");
    const auto& text = in.get_ref<const std::string&>();
    auto result = QByteArray::fromBase64Encoding(QByteArray::fromRawData(text.data(), qsizetype(text.size())),
                                                 QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        fail("invalid base64 data");
    return *result;
}

Json Codec<QDateTime>::encode(const QDateTime& value)
{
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
    const QUrl url(QString::fromStdString(in.get_ref<const std::string&>()), QUrl::StrictMode);
    if (!url.isValid())
        fail("invalid URL");
    return url;
}

} // namespace zuvo::json
