/*
 * Tests the in-process S3 mock. MockS3URLProtocol claims virtual-hosted bucket URLs and serves
 * PUT, GET, HEAD and DELETE, plus list-type=2 listings, from a single key space that every bucket
 * host reads and writes. Each stored object carries a 32-hex-digit entity tag, which conditional
 * PUTs compare against, and the check-and-store holds up when several protocol objects race from
 * different threads. Requests normally go through MockStorageClient's network manager and come
 * back as HttpAnswer values. Replies finish asynchronously, as real network replies do, and hosts
 * the mock does not claim are sent to the real network.
 */
#include "MockStorageClient.h"
#include "Vault/MockS3URLProtocol.h"
#include "Vault/S3ListResultParser.h"

#include <QBuffer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zuvo {
namespace {

using namespace Qt::StringLiterals;

// Two buckets in different regions; KeysComeFromThePath reads objects stored through the first via
// the second.
const QString bucket = QStringLiteral("https://photos-bucket.s3.eu-west-1.amazonaws.com/");
const QString otherBucket = QStringLiteral("https://other.s3.us-east-1.amazonaws.com/");

class MockS3Storage : public ::testing::Test {
protected:
    // Appends the key without escaping, so callers that need escaping encode the key first. The
    // headers carry conditions such as If-Match.
    test::HttpAnswer put(const QString& key, const QByteArray& body, test::Headers headers = {})
    {
        return client.request("PUT", bucket + key, body, std::move(headers));
    }

    // A GET on the bucket root with the given query string.
    test::HttpAnswer list(const QString& query) { return client.request("GET", bucket + u"?"_s + query); }

    test::MockStorageClient client;
};

TEST_F(MockS3Storage, ClaimsVirtualHostedBucketHosts)
{
    // Claimed: a bucket label followed by "s3" and an optional region, under any domain. Refused:
    // path-style URLs, the dashed s3-region form, and an "s3" that appears only in the path.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"https://b.s3.amazonaws.com/k", true},
        {"https://b.s3.ap-southeast-2.amazonaws.com/k", true},
        {"http://my.bucket.s3.local.test/", true},
        {"https://s3.amazonaws.com/b/k", false},
        {"https://s3.eu-west-1.amazonaws.com/b/k", false},
        {"https://b.s3-eu-west-1.amazonaws.com/k", false},
        {"https://example.org/x.s3.y", false},
        {"", false},
    };
    for (const auto& [url, claimed] : cases)
        EXPECT_EQ(MockS3URLProtocol::canInit(QNetworkRequest(QUrl(QString::fromUtf8(url)))), claimed) << url;
}

TEST_F(MockS3Storage, EntityTags)
{
    EXPECT_EQ(MockS3URLProtocol::computeETag("abc"), QStringLiteral("e71fa2190541574b18e05de6fabea8b4"));
    // Empty input gives 32 zero digits instead of a computed tag.
    EXPECT_EQ(MockS3URLProtocol::computeETag(""), QString(32, u'0'));
    // A hash with a leading zero nibble keeps its width.
    EXPECT_EQ(MockS3URLProtocol::computeETag("a").size(), 32);

    // A PUT answers with the quoted tag as its only header and an empty body. A GET answers with
    // the same tag and Content-Length.
    const auto stored = put(QStringLiteral("tags/abc"), "abc");
    EXPECT_EQ(stored.status, 200);
    EXPECT_EQ(stored.headers, (QList<QNetworkReply::RawHeaderPair>{{"ETag", "\"e71fa2190541574b18e05de6fabea8b4\""}}));
    EXPECT_TRUE(stored.body.isEmpty());

    const auto fetched = client.request("GET", bucket + u"tags/abc"_s);
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, "abc");
    EXPECT_EQ(fetched.header("ETag"), "\"e71fa2190541574b18e05de6fabea8b4\"");
    EXPECT_EQ(fetched.header("Content-Length"), "3");

    EXPECT_EQ(put(QStringLiteral("tags/empty"), "").header("ETag"), '"' + QByteArray(32, '0') + '"');
}

TEST_F(MockS3Storage, ConditionalPuts)
{
    // value_or gives an empty tag if the header is missing, and the If-Match cases then fail on
    // their own.
    const QByteArray tag = put(QStringLiteral("cond/k"), "old").header("ETag").value_or("");
    struct Case {
        const char* name;
        const char* key;
        test::Headers headers;
        int status;
    };
    // Each case is refused except two: If-None-Match * on a new key, and If-None-Match carrying a
    // tag, which is ignored. If-None-Match * is checked first, so a matching If-Match does not
    // save the request.
    const std::vector<Case> cases = {
        {"if-none-match * on a stored key", "cond/k", {{"If-None-Match", "*"}}, 412},
        {"if-match with another tag", "cond/k", {{"If-Match", "\"0123456789abcdef0123456789abcdef\""}}, 412},
        {"if-match *", "cond/k", {{"If-Match", "*"}}, 412},
        {"if-match on a key not stored", "cond/absent", {{"If-Match", tag}}, 412},
        {"if-none-match * wins over a matching if-match", "cond/k", {{"If-None-Match", "*"}, {"If-Match", tag}}, 412},
        {"if-none-match * on a new key", "cond/new", {{"If-None-Match", "*"}}, 200},
        {"if-none-match with a tag is ignored", "cond/other", {{"if-none-match", tag}}, 200},
    };
    for (const auto& c : cases) {
        const auto answer = client.request("PUT", bucket + QLatin1String(c.key), "new", c.headers);
        EXPECT_EQ(answer.status, c.status) << c.name;
        // A refusal carries the text "precondition failed", no headers and UnknownContentError.
        if (c.status == 412) {
            EXPECT_EQ(answer.body, "precondition failed") << c.name;
            EXPECT_TRUE(answer.headers.isEmpty()) << c.name;
            EXPECT_EQ(answer.error, QNetworkReply::UnknownContentError) << c.name;
        }
    }
    // None of the refused PUTs wrote anything: cond/k still holds "old" and cond/absent was not
    // created.
    EXPECT_EQ(client.request("GET", bucket + u"cond/k"_s).body, "old");
    EXPECT_EQ(client.request("HEAD", bucket + u"cond/absent"_s).status, 404);

    const auto quoted = put(QStringLiteral("cond/k"), "v2", {{"If-Match", tag}});
    EXPECT_EQ(quoted.status, 200);
    const QByteArray tag2 = quoted.header("ETag").value_or("");
    // mid(1, size − 2) strips the quotes, so an unquoted tag matches just as a quoted one does.
    const auto unquoted = put(QStringLiteral("cond/k"), "v3", {{"if-match", tag2.mid(1, tag2.size() - 2)}});
    EXPECT_EQ(unquoted.status, 200);
    // The tag of "v2" is now out of date.
    EXPECT_EQ(put(QStringLiteral("cond/k"), "v4", {{"If-Match", tag2}}).status, 412);
    EXPECT_EQ(client.request("GET", bucket + u"cond/k"_s).body, "v3");
}

TEST_F(MockS3Storage, OneOfManyRacingConditionalPutsWins)
{
    QBuffer initial;
    initial.setData("start");
    initial.open(QIODevice::ReadOnly);
    // The protocol object is driven directly, without the client. PUT replies carry the ETag as
    // their only header, so header 0 is the tag.
    MockS3URLProtocol first(QNetworkRequest(QUrl(bucket + u"race/k"_s)), "PUT", &initial);
    first.startLoading();
    const QByteArray tag = first.response()->headers.value(0).second;

    std::atomic<int> won = 0;
    std::vector<std::thread> threads;
    // All eight threads send the same If-Match tag. After the first store the tag changes, so
    // exactly one can win, and only if comparing and storing happen as one step across threads.
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            QBuffer body;
            body.setData(QByteArray::number(i));
            body.open(QIODevice::ReadOnly);
            QNetworkRequest request(QUrl(bucket + u"race/k"_s));
            request.setRawHeader("If-Match", tag);
            MockS3URLProtocol protocol(request, "PUT", &body);
            protocol.startLoading();
            if (protocol.response()->status == 200)
                ++won;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(won, 1);
}

TEST_F(MockS3Storage, ListingsByPrefix)
{
    for (const char* key : {"photos/b.jpg", "photos/a.jpg", "photos/A.jpg", "photosets/x", "video/c.mov"})
        ASSERT_EQ(put(QString::fromUtf8(key), "12345").status, 200);

    // max-keys and continuation-token are ignored: all three photos/ keys come back, capitals
    // first. photosets/x is excluded because the prefix ends in a slash.
    const auto listed = list(QStringLiteral("list-type=2&prefix=photos/&max-keys=1&continuation-token=zz"));
    EXPECT_EQ(listed.status, 200);
    EXPECT_TRUE(listed.headers.isEmpty());
    EXPECT_EQ(listed.body,
        R"(<?xml version="1.0" encoding="UTF-8"?><ListBucketResult>)"
        "<Contents><Key>photos/A.jpg</Key><Size>5</Size></Contents>"
        "<Contents><Key>photos/a.jpg</Key><Size>5</Size></Contents>"
        "<Contents><Key>photos/b.jpg</Key><Size>5</Size></Contents>"
        "<IsTruncated>false</IsTruncated></ListBucketResult>");

    // Any listing of the store reads back; the first "prefix" counts.
    const auto everything = S3ListResultParser::parse(list(QStringLiteral("prefix=video/&prefix=photos/&list-type=2")).body);
    EXPECT_FALSE(everything.xmlError);
    EXPECT_FALSE(everything.nextContinuationToken);
    EXPECT_EQ(everything.entries, (QList<S3ListResultParser::Entry>{{QStringLiteral("video/c.mov"), 5}}));

    // A prefix with no value lists the whole store, which holds at least the five keys put here.
    const auto all = S3ListResultParser::parse(list(QStringLiteral("list-type=2&prefix")).body);
    EXPECT_GE(all.entries.size(), 5);
    EXPECT_TRUE(std::is_sorted(all.entries.begin(), all.entries.end(),
        [](const auto& a, const auto& b) { return a.key < b.key; }));

    // A listing needs list-type exactly equal to 2. Type 1, no type, or "2" followed by a space is
    // treated as an object GET on the root key, which is missing here.
    for (const QString& query : {QStringLiteral("list-type=1&prefix=photos/"), QStringLiteral("prefix=photos/"),
             QStringLiteral("list-type=2 ")}) {
        const auto notAListing = list(query);
        EXPECT_EQ(notAListing.status, 404) << query.toStdString();
        EXPECT_EQ(notAListing.body, "not found");
    }
    // Only GET lists.
    EXPECT_EQ(client.request("HEAD", bucket + u"?list-type=2"_s).status, 404);
}

TEST_F(MockS3Storage, ListedKeysWithMarkupCharactersReadBackUnchanged)
{
    const std::vector<QString> keys = {QStringLiteral("markup/a&b"), QStringLiteral("markup/<tag>"),
        QStringLiteral("markup/x > y & z < w"), QStringLiteral("markup/&amp;"), QStringLiteral("markup/ spaced ")};
    for (const QString& key : keys) {
        // The key is percent-encoded with slashes kept, so &, <, > and spaces reach the mock
        // intact. Each body is the key itself, so each size equals the key's UTF-8 length.
        const QByteArray encoded = QUrl::toPercentEncoding(key, "/");
        ASSERT_EQ(client.request("PUT", bucket + QString::fromLatin1(encoded), key.toUtf8()).status, 200) << key.toStdString();
    }
    const auto listing = list(QStringLiteral("list-type=2&prefix=markup/"));
    const auto parsed = S3ListResultParser::parse(listing.body);
    EXPECT_FALSE(parsed.xmlError) << parsed.xmlError.value_or(QString()).toStdString();
    QList<S3ListResultParser::Entry> expected;
    for (const QString& key : keys)
        expected.append({key, std::uint64_t(key.toUtf8().size())});
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    // The listing XML has to escape the markup characters so the parser returns the keys exactly.
    // "markup/&amp;" checks that the key comes back literally and is not unescaped twice.
    EXPECT_EQ(parsed.entries, expected);
}

TEST_F(MockS3Storage, KeysComeFromThePath)
{
    // The key is read from the path: leading slashes collapse, %2F decodes to a slash, the query
    // is dropped, and case matters.
    ASSERT_EQ(put(QStringLiteral("photos/a.jpg"), "jpeg").status, 200);
    // Buckets share one key space, and leading slashes do not count.
    EXPECT_EQ(client.request("GET", otherBucket + u"photos/a.jpg"_s).body, "jpeg");
    EXPECT_EQ(client.request("GET", otherBucket + u"//photos/a.jpg"_s).body, "jpeg");
    EXPECT_EQ(client.request("GET", otherBucket + u"photos%2Fa.jpg"_s).body, "jpeg");
    EXPECT_EQ(client.request("GET", otherBucket + u"photos/a.jpg?versionId=3"_s).body, "jpeg");
    EXPECT_EQ(client.request("GET", otherBucket + u"Photos/a.jpg"_s).status, 404);

    // An empty key is stored at the root. It can be read with or without the trailing slash.
    const auto root = put(QString(), "root object");
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(client.request("GET", otherBucket).body, "root object");
    EXPECT_EQ(client.request("GET", otherBucket.chopped(1)).body, "root object");
}

TEST_F(MockS3Storage, HeadAndDelete)
{
    ASSERT_EQ(put(QStringLiteral("hd/k"), "four").status, 200);
    const auto head = client.request("HEAD", bucket + u"hd/k"_s);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("ETag"), '"' + MockS3URLProtocol::computeETag("four").toLatin1() + '"');
    EXPECT_EQ(head.header("Content-Length"), "4");
    EXPECT_TRUE(head.body.isEmpty());

    // DELETE answers 204 with no error, headers or body, even for a key that was never stored.
    const auto removed = client.request("DELETE", bucket + u"hd/k"_s);
    EXPECT_EQ(removed.status, 204);
    EXPECT_EQ(removed.error, QNetworkReply::NoError);
    EXPECT_TRUE(removed.headers.isEmpty() && removed.body.isEmpty());

    // A missing object's HEAD is empty, while its GET carries the text "not found".
    const auto missingHead = client.request("HEAD", bucket + u"hd/k"_s);
    EXPECT_EQ(missingHead.status, 404);
    EXPECT_TRUE(missingHead.headers.isEmpty() && missingHead.body.isEmpty());
    const auto missingGet = client.request("GET", bucket + u"hd/k"_s);
    EXPECT_EQ(missingGet.status, 404);
    EXPECT_EQ(missingGet.body, "not found");
    EXPECT_EQ(missingGet.error, QNetworkReply::ContentNotFoundError);
    EXPECT_EQ(client.request("DELETE", bucket + u"hd/never-stored"_s).status, 204);
}

TEST_F(MockS3Storage, OtherMethods)
{
    // POST anywhere answers 501. The lower-case "get" is not taken as GET, so it, PATCH and
    // OPTIONS answer 405 with an empty body, on both an object URL and the listing URL.
    const std::vector<std::tuple<const char*, int, const char*, QNetworkReply::NetworkError>> cases = {
        {"POST", 501, "multipart not supported in mock", QNetworkReply::OperationNotImplementedError},
        {"get", 405, "", QNetworkReply::ContentOperationNotPermittedError},
        {"PATCH", 405, "", QNetworkReply::ContentOperationNotPermittedError},
        {"OPTIONS", 405, "", QNetworkReply::ContentOperationNotPermittedError},
    };
    for (const auto& [method, status, body, error] : cases) {
        for (const QString& url : {bucket + u"m/k?uploads"_s, bucket + u"?list-type=2"_s}) {
            const auto answer = client.request(method, url, "x");
            EXPECT_EQ(answer.status, status) << method;
            EXPECT_EQ(answer.body, body) << method;
            EXPECT_EQ(answer.error, error) << method;
            EXPECT_TRUE(answer.headers.isEmpty()) << method;
        }
    }
}

TEST_F(MockS3Storage, RepliesBehaveLikeNetworkReplies)
{
    const auto answer = put(QStringLiteral("async/k"), "x");
    // The reply has not finished when request() gets it back, and the manager still reports it
    // once it does.
    EXPECT_FALSE(answer.finishedAtOnce);
    EXPECT_TRUE(answer.managerReported);

    QNetworkReply* aborted = client.manager.get(QNetworkRequest(QUrl(bucket + u"async/k"_s)));
    int finishedSignals = 0;
    QObject::connect(aborted, &QNetworkReply::finished, [&] { ++finishedSignals; });
    // After an abort, the reply is finished exactly once, with OperationCanceledError and no data.
    // spinFor lets queued events run, so a late finish from the mock would be counted.
    aborted->abort();
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(aborted->isFinished());
    EXPECT_EQ(aborted->error(), QNetworkReply::OperationCanceledError);
    EXPECT_EQ(finishedSignals, 1);
    EXPECT_TRUE(aborted->readAll().isEmpty());
    delete aborted;
}

TEST_F(MockS3Storage, OtherHostsGoToTheNetwork)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    // A minimal local HTTP server: it waits for the blank line that ends the request headers,
    // since readyRead may deliver them in pieces, then answers and closes.
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            if (!socket->readAll().contains("\r\n\r\n"))
                return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nfrom wire");
            socket->disconnectFromHost();
        });
    });
    const auto answer = client.request("GET", QStringLiteral("http://127.0.0.1:%1/photos/a.jpg").arg(server.serverPort()));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "from wire");
}

} // namespace
} // namespace zuvo
