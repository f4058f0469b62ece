#pragma once

#include "Vault/MockStorageProtocol.h"

#include <QByteArrayView>
#include <QNetworkRequest>
#include <QString>
#include <QUrlQuery>

namespace zuvo {

// An in-memory endpoint that answers what a client of an S3-style object store sends to a
// bucket addressed by its host name: the version 2 listing, conditional upload, download,
// metadata and delete; the start of a multipart upload is refused. All buckets share one key
// space, one per process, shared by every instance and thread, and never emptied.
// MockStorageNetworkAccessManager installs it.
class MockS3URLProtocol : public MockStorageProtocol {
public:
    // True for a request whose host contains ".s3." (the virtual-hosted bucket hosts).
    static bool canInit(const QNetworkRequest& request);

    // The object's entity tag without its quotes: 32 zeros for no data, else the 64-bit FNV-1a
    // hash of the bytes and its complement, in lower-case hexadecimal.
    static QString computeETag(QByteArrayView data);

    using MockStorageProtocol::MockStorageProtocol;

    void startLoading();

private:
    void handleList(const QUrlQuery& query);
    void handlePut(const QString& key);
    void handleGet(const QString& key);
    void handleHead(const QString& key);
    void handleDelete(const QString& key);
};

} // namespace zuvo
