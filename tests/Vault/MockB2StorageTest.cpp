/*
 * Tests the in-process B2 mock: MockB2URLProtocol decides which hosts it claims, and once claimed,
 * a request is routed by its path alone, ignoring host and method. The fixture's MockStorageClient
 * sends each request and returns an HttpAnswer holding status, headers, body, error and parsed
 * JSON. put() uploads through the upload route, and call() posts a JSON body to a named API
 * operation. Files uploaded in a test stay readable through the download route and the listings
 * later in that test, so several tests upload first and then inspect.
 */
#include "MockStorageClient.h"
#include "Vault/MockB2URLProtocol.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using namespace Qt::StringLiterals;

// Base URLs for the three routes. The bucket segment of the download base is ignored, as Downloads
// shows with another bucket name.
const QString api = QStringLiteral("https://api.mock-b2.invalid/b2api/v3/");
const QString upload = QStringLiteral("https://upload.mock-b2.invalid/upload");
const QString download = QStringLiteral("https://download.mock-b2.invalid/file/mock-bucket/");

class MockB2Storage : public ::testing::Test {
protected:
    // Names the file in X-Bz-File-Name, which the mock percent-decodes. The method parameter lets
    // a test show that the route ignores the method.
    test::HttpAnswer put(const QByteArray& name, const QByteArray& data, const QByteArray& method = "POST")
    {
        return client.request(method, upload, data, {{"X-Bz-File-Name", name}, {"Content-Type", "b2/x-auto"}});
    }

    // Serializes the body with dump() and posts it to the API base plus the operation name.
    test::HttpAnswer call(const char* operation, const Json& body)
    {
        return client.request("POST", api + QLatin1String(operation), QByteArray::fromStdString(body.dump()));
    }

    // Collects each entry's fileName in the order the listing returned them.
    static std::vector<std::string> names(const test::HttpAnswer& listing)
    {
        std::vector<std::string> out;
        const Json body = listing.json();
        for (const auto& file : body["files"])
            out.push_back(file["fileName"].get<std::string>());
        return out;
    }

    // Reads the number after the nine-character "mockfile-" prefix, so "mockfile-12" gives 12. Any
    // other id, or a missing fileId (read as an empty string), gives nullopt, which the callers
    // assert against.
    static std::optional<int> idNumber(const test::HttpAnswer& answer)
    {
        const QString id = QString::fromStdString(answer.json().value("fileId", std::string()));
        if (!id.startsWith(u"mockfile-"))
            return std::nullopt;
        bool ok = false;
        const int number = id.mid(9).toInt(&ok);
        return ok ? std::optional(number) : std::nullopt;
    }

    test::MockStorageClient client;
};

TEST_F(MockB2Storage, ClaimsItsFourHostsOnly)
{
    // Only the listed hosts are claimed. A bare parent domain, a lookalike with extra labels, a
    // file URL and an empty URL are all refused.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"https://api.mock-b2.invalid/b2api/v3/b2_list_buckets", true},
        {"https://upload.mock-b2.invalid/upload", true},
        {"https://download.mock-b2.invalid/file/b/k", true},
        {"https://api.b2-public.invalid/b2api/v3/b2_authorize_account", true},
        {"https://f000.b2-public.invalid/file/b/k", false},
        {"https://mock-b2.invalid/upload", false},
        {"https://api.mock-b2.invalid.example.org/upload", false},
        {"file:///upload", false},
        {"", false},
    };
    for (const auto& [url, claimed] : cases)
        EXPECT_EQ(MockB2URLProtocol::canInit(QNetworkRequest(QUrl(QString::fromUtf8(url)))), claimed) << url;
}

TEST_F(MockB2Storage, AccountAndBucketAnswers)
{
    // The authorization answer is compact JSON, with no spaces or newlines, and Content-Type is
    // its only header. A POST to the same operation returns the same JSON.
    const auto auth = client.request("GET", api + u"b2_authorize_account"_s, {}, {{"Authorization", "Basic eDp5"}});
    EXPECT_EQ(auth.status, 200);
    EXPECT_EQ(auth.headers, (QList<QNetworkReply::RawHeaderPair>{{"Content-Type", "application/json"}}));
    EXPECT_FALSE(auth.body.contains(' ') || auth.body.contains('\n'));
    const Json a = auth.json();
    EXPECT_EQ(a["accountId"], "mock-account");
    EXPECT_EQ(a["authorizationToken"].get<std::string>().size(), 15u);
    EXPECT_EQ(a["apiInfo"]["storageApi"],
        Json({{"apiUrl", "https://api.mock-b2.invalid"},
              {"downloadUrl", "https://download.mock-b2.invalid"},
              {"recommendedPartSize", 104857600},
              {"absoluteMinimumPartSize", 5242880}}));
    EXPECT_EQ(client.request("POST", api + u"b2_authorize_account"_s).json(), a);

    // The bucket list ignores the request body. The upload URL is the same for whole files and for
    // parts, but the two get different tokens.
    EXPECT_EQ(client.request("POST", api + u"b2_list_buckets"_s, "{}").json(),
        Json::parse(R"({"buckets":[{"bucketId":"mockbucket-id-001","bucketName":"mock-bucket"}]})"));
    EXPECT_EQ(call("b2_get_upload_url", {{"bucketId", "x"}}).json(),
        Json({{"uploadUrl", "https://upload.mock-b2.invalid/upload"}, {"authorizationToken", "demo-ingest-grant"}}));
    EXPECT_EQ(call("b2_get_upload_part_url", {{"fileId", "x"}}).json(),
        Json({{"uploadUrl", "https://upload.mock-b2.invalid/upload"}, {"authorizationToken", "demo-ingest-slab-grant"}}));

    // The public host is answered the same way; the host takes no part in routing.
    EXPECT_EQ(client.request("GET", QStringLiteral("https://api.b2-public.invalid/b2api/v3/b2_list_buckets")).json(),
        client.request("GET", QStringLiteral("https://download.mock-b2.invalid/b2api/v3/b2_list_buckets")).json());
}

TEST_F(MockB2Storage, UploadsTakeIncreasingIdentifiers)
{
    // Identifiers count up by one for each upload, even when a name is uploaded again. The second
    // upload of ids/one.txt gets the next number after ids/two.txt.
    const auto first = put("ids/one.txt", "first");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.json()["fileName"], "ids/one.txt");
    EXPECT_EQ(first.json()["contentLength"], 5);
    const auto second = put("ids/two.txt", "");
    const auto again = put("ids/one.txt", "replaced");
    ASSERT_TRUE(idNumber(first) && idNumber(second) && idNumber(again));
    EXPECT_EQ(*idNumber(second), *idNumber(first) + 1);
    EXPECT_EQ(*idNumber(again), *idNumber(second) + 1);

    const auto stored = client.request("GET", download + u"ids/one.txt"_s);
    EXPECT_EQ(stored.body, "replaced");
    // The replaced name appears only once, with the newest id and a length of 8 ("replaced").
    // ids/two.txt sorts after it, with length 0.
    const auto listed = call("b2_list_file_names", {{"prefix", "ids/"}}).json()["files"];
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], Json({{"fileName", "ids/one.txt"}, {"fileId", again.json()["fileId"]}, {"contentLength", 8}}));
    EXPECT_EQ(listed[1]["contentLength"], 0);

    // Routes ignore the method: a GET to the upload URL uploads its (empty) body.
    const auto viaGet = put("ids/via-get", "", "GET");
    EXPECT_EQ(viaGet.status, 200);
    EXPECT_EQ(*idNumber(viaGet), *idNumber(again) + 1);
}

TEST_F(MockB2Storage, UploadNames)
{
    struct Case {
        test::Headers headers;
        int status;
        const char* stored;
    };
    // Header names match regardless of case. Names are percent-decoded once: %20 becomes a space,
    // + stays +, %2F becomes a slash and %25 becomes %. A bad or cut-short escape, bytes that do
    // not form UTF-8, or no name header at all each give 400 with empty headers and body.
    const std::vector<Case> cases = {
        {{{"x-bz-file-name", "names/lower%20case"}}, 200, "names/lower case"},
        {{{"X-Bz-File-Name", "names/a+b"}}, 200, "names/a+b"},
        {{{"X-Bz-File-Name", "names/%C3%A9t%C3%A9"}}, 200, "names/\xc3\xa9t\xc3\xa9"},
        {{{"X-Bz-File-Name", "names/a%2Fb%25"}}, 200, "names/a/b%"},
        {{{"X-Bz-File-Name", "names/a%zz"}}, 400, nullptr},
        {{{"X-Bz-File-Name", "names/a%2"}}, 400, nullptr},
        {{{"X-Bz-File-Name", "names/%FF"}}, 400, nullptr},
        {{{"Content-Type", "text/plain"}}, 400, nullptr},
    };
    for (const auto& c : cases) {
        const auto answer = client.request("POST", upload, "data", c.headers);
        EXPECT_EQ(answer.status, c.status) << c.headers.value(0).second.toStdString();
        if (c.stored)
            EXPECT_EQ(answer.json()["fileName"], c.stored);
        else
            EXPECT_TRUE(answer.headers.isEmpty() && answer.body.isEmpty());
    }
}

TEST_F(MockB2Storage, Listings)
{
    // Uploaded out of order so that the listing has to do the sorting.
    for (const char* name : {"list/b/2", "list/a/\xf0\x9f\x98\x80", "list/a/\xef\xbc\x81", "list/a/1", "list/A/1", "list/a"})
        ASSERT_EQ(put(name, "x").status, 200);

    // Code-point order: U+FF01 before U+1F600, capitals before small letters.
    const auto prefixed = call("b2_list_file_names", {{"prefix", "list/a/"}, {"maxFileCount", 1}});
    EXPECT_EQ(names(prefixed), (std::vector<std::string>{"list/a/1", "list/a/\xef\xbc\x81", "list/a/\xf0\x9f\x98\x80"}));
    EXPECT_TRUE(prefixed.json()["nextFileName"].is_null());

    // A body that is not JSON lists every file, and so does a prefix that is not a string, as the
    // size comparison below shows.
    const auto everything = names(client.request("POST", api + u"b2_list_file_names"_s, "not json"));
    EXPECT_TRUE(std::is_sorted(everything.begin(), everything.end()));
    for (const char* name : {"list/A/1", "list/a", "list/b/2"})
        EXPECT_NE(std::find(everything.begin(), everything.end(), name), everything.end()) << name;
    EXPECT_EQ(names(call("b2_list_file_names", {{"prefix", 7}})).size(), everything.size());

    // Versions come back only for a file whose name equals the prefix. A wider prefix, or
    // startFileName without a prefix, returns none.
    EXPECT_EQ(names(call("b2_list_file_versions", {{"prefix", "list/a"}})), std::vector<std::string>{"list/a"});
    EXPECT_TRUE(names(call("b2_list_file_versions", {{"prefix", "list/"}})).empty());
    EXPECT_TRUE(names(call("b2_list_file_versions", {{"startFileName", "list/a"}})).empty());
}

TEST_F(MockB2Storage, DeleteFileVersion)
{
    ASSERT_EQ(put("delete/me", "x").status, 200);
    // The fileId is echoed back without being checked against the stored id. The file is gone
    // afterwards.
    const auto removed = call("b2_delete_file_version", {{"fileName", "delete/me"}, {"fileId", "not-the-id"}});
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(removed.json(), Json({{"fileName", "delete/me"}, {"fileId", "not-the-id"}}));
    EXPECT_EQ(client.request("GET", download + u"delete/me"_s).status, 404);

    // Deleting a name that was never stored still succeeds and echoes what was sent. A missing
    // fileId is echoed as an empty string.
    EXPECT_EQ(call("b2_delete_file_version", {{"fileName", "delete/never"}, {"fileId", 42}}).json(),
        Json({{"fileName", "delete/never"}, {"fileId", 42}}));
    EXPECT_EQ(call("b2_delete_file_version", {{"fileName", "delete/never"}}).json()["fileId"], "");

    // An object without a string fileName, a JSON array and an empty body are each refused with
    // 400 and ProtocolInvalidOperationError.
    for (const QByteArray& body : {QByteArray(R"({"fileId":"x"})"), QByteArray(R"({"fileName":3})"), QByteArray("[1]"), QByteArray()}) {
        const auto refused = client.request("POST", api + u"b2_delete_file_version"_s, body);
        EXPECT_EQ(refused.status, 400) << body.toStdString();
        EXPECT_EQ(refused.error, QNetworkReply::ProtocolInvalidOperationError);
        EXPECT_TRUE(refused.headers.isEmpty());
    }
}

TEST_F(MockB2Storage, Downloads)
{
    // Stored as "dir/100%.txt", because the upload name is percent-decoded.
    ASSERT_EQ(put("dir/a.txt", "hello").status, 200);
    ASSERT_EQ(put("dir/empty", "").status, 200);
    ASSERT_EQ(put("dir/100%25.txt", "full").status, 200);

    // Content-Length is the only header on a found file, and the bucket name in the path makes no
    // difference.
    const auto found = client.request("GET", QStringLiteral("https://download.mock-b2.invalid/file/any-bucket/dir/a.txt"));
    EXPECT_EQ(found.status, 200);
    EXPECT_EQ(found.body, "hello");
    EXPECT_EQ(found.headers, (QList<QNetworkReply::RawHeaderPair>{{"Content-Length", "5"}}));

    const auto head = client.request("HEAD", download + u"dir/a.txt"_s);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), "5");
    EXPECT_TRUE(head.body.isEmpty());

    const auto empty = client.request("GET", download + u"dir/empty"_s);
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.header("Content-Length"), "0");
    EXPECT_TRUE(empty.body.isEmpty());

    // The key is decoded once more after the URL's own decoding; a key that does not decode
    // again is used as it stands.
    EXPECT_EQ(client.request("GET", download + u"dir%252Fa.txt"_s).body, "hello");
    EXPECT_EQ(client.request("GET", download + u"dir/100%25.txt"_s).body, "full");

    // A missing key, a bucket with no key, an empty key, an unknown API operation and the bare
    // download host each answer 404 with ContentNotFoundError and nothing else.
    for (const QString& url : {download + u"dir/missing"_s, QStringLiteral("https://download.mock-b2.invalid/file/only-bucket"),
             QStringLiteral("https://download.mock-b2.invalid/file/only-bucket/"), api + u"b2_unknown"_s,
             QStringLiteral("https://download.mock-b2.invalid/")}) {
        const auto missing = client.request("GET", url);
        EXPECT_EQ(missing.status, 404) << url.toStdString();
        EXPECT_EQ(missing.error, QNetworkReply::ContentNotFoundError);
        EXPECT_TRUE(missing.headers.isEmpty() && missing.body.isEmpty());
    }
}

} // namespace
} // namespace zuvo
