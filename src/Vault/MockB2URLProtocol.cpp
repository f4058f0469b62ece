/*
 * Answers B2-style API calls in memory. startLoading picks a handler from the request path. Each
 * handler reads the request through the MockStorageProtocol helpers and ends in sendStatus, either
 * directly or through sendJSON, so every request leaves a response. Uploaded files live in one
 * process-wide map, keyed by name in code-point order and guarded by a mutex that handlers hold
 * only while they touch the map. The authorise answer points the client's later calls back at the
 * mock hosts, which keeps a whole session in memory.
 */
#include "Vault/MockB2URLProtocol.h"

#include <QMutex>
#include <QMutexLocker>
#include <QUrl>

#include <map>

namespace zuvo {
namespace {

struct StoredFile {
    QByteArray data;
    QString fileID;
};

// The counter only grows, so each upload gets a new file ID, including one that replaces an
// existing name.
struct B2Store {
    QMutex mutex;
    std::map<QString, StoredFile, MockStorageProtocol::CodePointLess> files;
    qint64 fileIDCounter = 0;
};

B2Store& b2Store()
{
    // A function-local static is built once, on first use, even when several threads reach it at
    // the same time.
    static B2Store shared;
    return shared;
}

QString httpsURL(const char* host, const char* path = "")
{
    return QStringLiteral("https://") + QLatin1String(host) + QLatin1String(path);
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

} // namespace

bool MockB2URLProtocol::canInit(const QNetworkRequest& request)
{
    const QString host = request.url().host();
    if (host.isEmpty())
        return false;
    // Routing in startLoading looks at the path alone, so any of these hosts serves any endpoint.
    for (const char* claimed : {apiHost, uploadHost, downloadHost, publicAPIHost}) {
        if (host == QLatin1String(claimed))
            return true;
    }
    return false;
}

void MockB2URLProtocol::startLoading()
{
    const QString path = this->path();
    if (path == u"/b2api/v3/b2_authorize_account")
        return handleAuthorize();
    if (path == u"/b2api/v3/b2_list_buckets")
        return handleListBuckets();
    if (path == u"/b2api/v3/b2_get_upload_url")
        return handleGetUploadURL();
    if (path == u"/b2api/v3/b2_get_upload_part_url")
        return handleGetUploadPartURL();
    if (path == u"/b2api/v3/b2_list_file_names")
        return handleListFileNames();
    if (path == u"/b2api/v3/b2_list_file_versions")
        return handleListFileVersions();
    if (path == u"/b2api/v3/b2_delete_file_version")
        return handleDeleteFileVersion();
    if (path == u"/upload")
        return handleUpload();
    if (path.startsWith(u"/file/")) {
        // "/file/<bucket>/<key>": the bucket is not looked at.
        const QString rest = path.mid(6);
        // Only the first slash splits the bucket from the key: "/file/mock-bucket/docs/a.txt"
        // gives the key "docs/a.txt". A path with no second slash gets 404.
        const qsizetype slash = rest.indexOf(u'/');
        if (slash < 0)
            return sendStatus(404);
        const QString key = rest.mid(slash + 1);
        // A key that fails strict percent-decoding is looked up as it stands. The method is passed
        // on so that HEAD gets the headers without the body.
        return handleDownload(percentDecoded(key).value_or(key), method());
    }
    sendStatus(404);
}

void MockB2URLProtocol::handleAuthorize()
{
    // The apiUrl and downloadUrl point back at this endpoint's own hosts, so the client's next
    // calls are routed here too. The tokens are fixed values and are never checked.
    sendJSON(200,
        {{"accountId", "mock-account"},
         {"authorizationToken", "mock-auth-token"},
         {"apiInfo",
          {{"storageApi",
            {{"apiUrl", utf8(httpsURL(apiHost))},
             {"downloadUrl", utf8(httpsURL(downloadHost))},
             {"recommendedPartSize", 104857600},
             {"absoluteMinimumPartSize", 5242880}}}}}});
}

void MockB2URLProtocol::handleListBuckets()
{
    sendJSON(200, {{"buckets", Json::array({{{"bucketId", "mockbucket-id-001"}, {"bucketName", "mock-bucket"}}})}});
}

void MockB2URLProtocol::handleGetUploadURL()
{
    // The upload URL uses another mock host, and its path is the one that startLoading routes to
    // handleUpload.
    sendJSON(200, {{"uploadUrl", utf8(httpsURL(uploadHost, "/upload"))}, {"authorizationToken", "demo-ingest-grant"}});
}

void MockB2URLProtocol::handleGetUploadPartURL()
{
    // Parts go to the same upload URL, where each is stored as a whole file.
    sendJSON(200, {{"uploadUrl", utf8(httpsURL(uploadHost, "/upload"))}, {"authorizationToken", "demo-ingest-slab-grant"}});
}

void MockB2URLProtocol::handleListFileNames()
{
    listFiles(false);
}

void MockB2URLProtocol::handleListFileVersions()
{
    listFiles(true);
}

// With exactName false, every file whose name starts with the prefix is listed in code-point
// order. With an empty prefix, lower_bound starts at the first file and every name matches, so all
// files are listed. With exactName true, the walk stops at the first name that differs from the
// prefix. At most one file is listed, since each name holds one file.
void MockB2URLProtocol::listFiles(bool exactName)
{
    const Json body = readBodyJSON();
    const auto prefixValue = body.find("prefix");
    const QString prefix = prefixValue != body.end() && prefixValue->is_string()
        ? QString::fromStdString(prefixValue->get<std::string>())
        : QString();

    Json files = Json::array();
    {
        B2Store& s = b2Store();
        const QMutexLocker lock(&s.mutex);
        for (auto it = s.files.lower_bound(prefix); it != s.files.end() && it->first.startsWith(prefix); ++it) {
            if (exactName && it->first != prefix)
                break;
            files.push_back({{"fileName", utf8(it->first)},
                             {"fileId", utf8(it->second.fileID)},
                             {"contentLength", it->second.data.size()}});
        }
    }
    // nextFileName is null, so the client sees a single, complete page.
    sendJSON(200, {{"files", std::move(files)}, {"nextFileName", nullptr}});
}

void MockB2URLProtocol::handleDeleteFileVersion()
{
    const Json body = readBodyJSON();
    const auto nameValue = body.find("fileName");
    if (nameValue == body.end() || !nameValue->is_string())
        return sendStatus(400);
    const QString fileName = QString::fromStdString(nameValue->get<std::string>());
    {
        B2Store& s = b2Store();
        const QMutexLocker lock(&s.mutex);
        // Erasing a name that is not in the store is no error, and the answer is the same either
        // way.
        s.files.erase(fileName);
    }
    const auto fileID = body.find("fileId");
    // The fileId is echoed back from the request, or sent empty when absent. It plays no part in
    // choosing what gets erased.
    sendJSON(200, {{"fileName", utf8(fileName)}, {"fileId", fileID != body.end() ? *fileID : Json("")}});
}

void MockB2URLProtocol::handleUpload()
{
    const auto header = headerValue("X-Bz-File-Name");
    // A missing header, or one that fails strict percent-decoding, gets 400 before the body is
    // read.
    const auto name = header ? percentDecoded(*header) : std::nullopt;
    if (!name)
        return sendStatus(400);
    const QByteArray data = readBody();
    QString fileID;
    {
        B2Store& s = b2Store();
        const QMutexLocker lock(&s.mutex);
        fileID = QStringLiteral("mockfile-%1").arg(++s.fileIDCounter);
        // An existing name is overwritten, and its file ID is replaced too.
        s.files.insert_or_assign(*name, StoredFile{data, fileID});
    }
    sendJSON(200, {{"fileId", utf8(fileID)}, {"fileName", utf8(*name)}, {"contentLength", data.size()}});
}

void MockB2URLProtocol::handleDownload(const QString& key, const QByteArray& method)
{
    std::optional<QByteArray> data;
    {
        B2Store& s = b2Store();
        const QMutexLocker lock(&s.mutex);
        if (const auto it = s.files.find(key); it != s.files.end())
            data = it->second.data;
    }
    if (!data)
        return sendStatus(404);
    // Content-Length is the stored size even for HEAD, whose body is left empty.
    sendStatus(200, {{"Content-Length", QByteArray::number(data->size())}}, method == "HEAD" ? QByteArray() : *data);
}

void MockB2URLProtocol::sendJSON(int status, const Json& body)
{
    QByteArray text;
    try {
        text = QByteArray::fromStdString(body.dump());
    } catch (const Json::exception&) {
        // The status and content type still go out, with an empty body.
    }
    sendStatus(status, {{"Content-Type", "application/json"}}, text);
}

} // namespace zuvo
