/*
 * Answers S3-style object requests in memory. startLoading turns the URL path into a key and picks
 * a handler by HTTP method. The exception is a GET at the bucket root with list-type=2, which
 * becomes a listing. Objects live in one process-wide map, ordered by code point and guarded by a
 * mutex. Handlers hold the lock only while reading or changing the map, and each object keeps the
 * quoted entity tag computed when it was written.
 */
#include "Vault/MockS3URLProtocol.h"

#include <QMutex>
#include <QMutexLocker>
#include <QUrl>

#include <cstdint>
#include <map>

namespace zuvo {
namespace {

struct StoredObject {
    QByteArray body;
    QByteArray etag; // with its double quotes, as sent
};

struct S3Store {
    QMutex mutex;
    std::map<QString, StoredObject, MockStorageProtocol::CodePointLess> objects;
};

S3Store& s3Store()
{
    static S3Store shared;
    return shared;
}

// A copy shares the stored bytes; the store may change once the lock is released.
std::optional<StoredObject> lookup(const QString& key)
{
    S3Store& s = s3Store();
    const QMutexLocker lock(&s.mutex);
    if (const auto it = s.objects.find(key); it != s.objects.end())
        return it->second;
    return std::nullopt;
}

QStringView withoutQuotes(QStringView tag)
{
    // Every leading and trailing quote is stripped, so "\"abc\"" and "abc" both become "abc" in
    // the If-Match comparison.
    while (tag.startsWith(u'"'))
        tag = tag.mid(1);
    while (tag.endsWith(u'"'))
        tag.chop(1);
    return tag;
}

// Keys may hold any character; the listing must stay well-formed XML.
QByteArray xmlEscaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // Quotes are left as they are, since the keys go only into element text and never into
    // attributes.
    for (const QChar c : text) {
        if (c == u'&')
            out += u"&amp;";
        else if (c == u'<')
            out += u"&lt;";
        else if (c == u'>')
            out += u"&gt;";
        else
            out += c;
    }
    return out.toUtf8();
}

} // namespace

bool MockS3URLProtocol::canInit(const QNetworkRequest& request)
{
    // Any host containing ".s3." is claimed, whatever bucket or region it names.
    return request.url().host().contains(u".s3.");
}

QString MockS3URLProtocol::computeETag(QByteArrayView data)
{
    // The empty case gives 32 zeros, the same length as the hashed case, which is 16 hex digits of
    // the hash followed by 16 of its complement.
    if (data.isEmpty())
        return QString(32, u'0');
    std::uint64_t hash = 14695981039346656037ull;
    // Each byte is XORed in and the hash is then multiplied, with unsigned 64-bit arithmetic
    // wrapping on overflow.
    for (const char byte : data) {
        hash ^= std::uint8_t(byte);
        hash *= 1099511628211ull;
    }
    return QStringLiteral("%1%2").arg(hash, 16, 16, QChar(u'0')).arg(~hash, 16, 16, QChar(u'0'));
}

void MockS3URLProtocol::startLoading()
{
    // The path becomes the key: "/photos/a.jpg" gives "photos/a.jpg", and "/" gives the empty key.
    QString key = path();
    while (key.startsWith(u'/'))
        key.remove(0, 1);

    // A GET at the root without list-type=2 falls through to handleGet with the empty key.
    if (method() == "GET" && key.isEmpty()) {
        const QUrlQuery query(request().url());
        for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
            if (name == u"list-type" && value == u"2")
                return handleList(query);
        }
    }

    if (method() == "PUT")
        return handlePut(key);
    if (method() == "GET")
        return handleGet(key);
    if (method() == "HEAD")
        return handleHead(key);
    if (method() == "DELETE")
        return handleDelete(key);
    if (method() == "POST")
        return sendStatus(501, {}, "multipart not supported in mock");
    sendStatus(405);
}

void MockS3URLProtocol::handleList(const QUrlQuery& query)
{
    QString prefix;
    // Only the first prefix parameter counts. With none, the prefix is empty and every object in
    // the shared key space is listed, whatever the bucket.
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (name == u"prefix") {
            prefix = value;
            break;
        }
    }

    QList<std::pair<QString, qsizetype>> listed;
    {
        S3Store& s = s3Store();
        const QMutexLocker lock(&s.mutex);
        for (auto it = s.objects.lower_bound(prefix); it != s.objects.end() && it->first.startsWith(prefix); ++it)
            listed.append({it->first, it->second.body.size()});
    }

    QByteArray document = R"(<?xml version="1.0" encoding="UTF-8"?><ListBucketResult>)";
    for (const auto& [key, size] : listed)
        document += "<Contents><Key>" + xmlEscaped(key) + "</Key><Size>" + QByteArray::number(size) + "</Size></Contents>";
    // IsTruncated is always false, because the listing is a single page.
    document += "<IsTruncated>false</IsTruncated></ListBucketResult>";
    sendStatus(200, {}, document);
}

void MockS3URLProtocol::handlePut(const QString& key)
{
    const QByteArray body = readBody();
    const auto ifMatch = headerValue("If-Match");
    const auto ifNoneMatch = headerValue("If-None-Match");

    QByteArray etag;
    {
        S3Store& s = s3Store();
        const QMutexLocker lock(&s.mutex);
        const auto stored = s.objects.find(key);
        const bool exists = stored != s.objects.end();
        bool failed = false;
        // If-None-Match "*" fails only when the key exists. Otherwise, If-Match needs an existing
        // object whose tag matches once quotes are ignored. A missing object fails the check
        // before its tag is read.
        if (ifNoneMatch == u"*" && exists)
            failed = true;
        else if (ifMatch)
            failed = !exists || withoutQuotes(QString::fromUtf8(stored->second.etag)) != withoutQuotes(*ifMatch);
        if (!failed) {
            etag = '"' + computeETag(body).toLatin1() + '"';
            s.objects.insert_or_assign(key, StoredObject{body, etag});
        }
    }
    // A successful write always leaves at least the two quote marks in the tag. An empty etag
    // therefore means a precondition failed and nothing was stored.
    if (etag.isEmpty())
        return sendStatus(412, {}, "precondition failed");
    sendStatus(200, {{"ETag", etag}});
}

void MockS3URLProtocol::handleGet(const QString& key)
{
    const auto object = lookup(key);
    if (!object)
        return sendStatus(404, {}, "not found");
    sendStatus(200, {{"ETag", object->etag}, {"Content-Length", QByteArray::number(object->body.size())}}, object->body);
}

void MockS3URLProtocol::handleHead(const QString& key)
{
    const auto object = lookup(key);
    if (!object)
        return sendStatus(404);
    sendStatus(200, {{"ETag", object->etag}, {"Content-Length", QByteArray::number(object->body.size())}});
}

void MockS3URLProtocol::handleDelete(const QString& key)
{
    {
        S3Store& s = s3Store();
        const QMutexLocker lock(&s.mutex);
        // Deleting a key that does not exist still answers 204.
        s.objects.erase(key);
    }
    sendStatus(204);
}

} // namespace zuvo
