#pragma once

#include "Vault/MockStorageProtocol.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace zuvo {

// A reply whose answer is already known. It is delivered from the event loop, as a network
// reply would be, so the caller can connect to its signals first: status and header fields,
// then the body, then an error for statuses of 400 and above (the same errors as an HTTP reply
// of that status), then finished.
class MockStorageReply final : public QNetworkReply {
    Q_OBJECT

public:
    MockStorageReply(const QNetworkRequest& request, QNetworkAccessManager::Operation operation,
        MockStorageProtocol::Response response, QObject* parent = nullptr);

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;

private:
    void deliver();

    MockStorageProtocol::Response m_response;
    QByteArray m_body;
    qint64 m_offset = 0;
};

} // namespace zuvo
