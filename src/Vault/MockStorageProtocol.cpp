/*
 * Holds what both in-memory endpoints read and write: the request, its method and body, and the
 * single response left by sendStatus. The body stream is drained once and cached, so a handler may
 * read the body more than once. The decoding and header helpers return no value on bad input
 * rather than throwing.
 */
#include "Vault/MockStorageProtocol.h"

#include "Platform/CodePointOrder.h"

#include <QStringDecoder>
#include <QUrl>

namespace zuvo {
namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // -1 marks a character that is not hex, which makes percentDecoded reject the whole text.
    return -1;
}

} // namespace

bool MockStorageProtocol::CodePointLess::operator()(const QString& a, const QString& b) const
{
    return codePointLess(a, b);
}

MockStorageProtocol::MockStorageProtocol(QNetworkRequest request, QByteArray method, QIODevice* bodyStream)
    : m_request(std::move(request))
    , m_method(method.isEmpty() ? QByteArray("GET") : std::move(method))
    , m_bodyStream(bodyStream)
{
}

std::optional<QString> MockStorageProtocol::percentDecoded(const QString& text)
{
    // Decoding works on UTF-8 bytes, so an escaped multi-byte character is joined back together:
    // "%C3%A9" gives the two bytes of "é".
    const QByteArray utf8 = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes += utf8[i];
            continue;
        }
        // A "%" needs two more bytes after it. In "a%4" the "%" is at index 1, and 1 + 2 is not
        // below the size 3, so the text is rejected.
        if (i + 2 >= utf8.size())
            return std::nullopt;
        const int high = hexValue(utf8[i + 1]);
        const int low = hexValue(utf8[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += char(high * 16 + low);
        i += 2;
    }
    // The decoder is stateless and converts the byte order mark, so a leading U+FEFF stays in the
    // result instead of being dropped. hasError then reports any invalid byte sequence.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString decoded = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

QString MockStorageProtocol::path() const
{
    QString path = m_request.url().path(QUrl::FullyDecoded);
    // The root "/" is kept, and "/a/" becomes "/a". Only one trailing slash is removed.
    if (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

void MockStorageProtocol::sendStatus(int status, QList<std::pair<QByteArray, QByteArray>> headers, QByteArray body)
{
    // A later call replaces any earlier response.
    m_response = Response{status, std::move(headers), std::move(body)};
}

std::optional<QString> MockStorageProtocol::headerValue(QByteArrayView name) const
{
    const QByteArray wanted = name.toByteArray().toLower();
    for (const QByteArray& field : m_request.rawHeaderList()) {
        if (field.toLower() == wanted)
            return QString::fromUtf8(m_request.rawHeader(field));
    }
    return std::nullopt;
}

QByteArray MockStorageProtocol::readBody()
{
    // The stream is read only on the first call; later calls return the cached bytes.
    if (m_body)
        return *m_body;
    QByteArray body;
    if (m_bodyStream) {
        constexpr qint64 readSize = 65536;
        for (;;) {
            const QByteArray chunk = m_bodyStream->read(readSize);
            // The first empty read is taken as the end of the body.
            if (chunk.isEmpty())
                break;
            body += chunk;
        }
    }
    m_body = body;
    return body;
}

Json MockStorageProtocol::readBodyJSON()
{
    const QByteArray body = readBody();
    if (body.isEmpty())
        return Json::object();
    // With exceptions turned off, bad input parses to a discarded value instead of throwing.
    Json parsed = Json::parse(body.cbegin(), body.cend(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return Json::object();
    return parsed;
}

} // namespace zuvo
