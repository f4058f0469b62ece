#pragma once

#include "Vault/MockStorageProtocol.h"

#include <QNetworkRequest>
#include <QString>

namespace zuvo {

// An in-memory endpoint that answers what a client of a B2-style storage service sends to
// version 3 of its native API: authorise, list buckets, get an upload or part-upload URL, list
// file names and versions, delete a file version, upload and download. Every request is served
// whatever credentials it carries. The store is one per process, shared by every instance and
// thread, and never emptied. MockStorageNetworkAccessManager installs it.
class MockB2URLProtocol : public MockStorageProtocol {
public:
    static constexpr auto apiHost = "api.mock-b2.invalid";
    static constexpr auto uploadHost = "upload.mock-b2.invalid";
    static constexpr auto downloadHost = "download.mock-b2.invalid";
    // Stands in for the service's own public API host, which clients may be pointed at.
    static constexpr auto publicAPIHost = "api.b2-public.invalid";

    // True for a request to one of the four hosts above.
    static bool canInit(const QNetworkRequest& request);

    using MockStorageProtocol::MockStorageProtocol;

    // Routes the request by its path alone and answers it.
    void startLoading();

private:
    void handleAuthorize();
    void handleListBuckets();
    void handleGetUploadURL();
    void handleGetUploadPartURL();
    void handleListFileNames();
    void handleListFileVersions();
    void handleDeleteFileVersion();
    void handleUpload();
    void handleDownload(const QString& key, const QByteArray& method);

    void listFiles(bool exactName);
    void sendJSON(int status, const Json& body);
};

} // namespace zuvo
