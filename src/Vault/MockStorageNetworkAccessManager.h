#pragma once

#include <QNetworkAccessManager>

namespace zuvo {

// An access manager on which a storage client can be exercised without a network: requests for
// the hosts of MockB2URLProtocol and MockS3URLProtocol are answered in memory; every other
// request goes out as with any access manager.
class MockStorageNetworkAccessManager : public QNetworkAccessManager {
    Q_OBJECT

public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice* outgoingData) override;
};

} // namespace zuvo
