/*
 * Routes each request by host: B2 hosts are checked first, then S3 hosts, and both are answered
 * synchronously in memory. Every other request goes to the ordinary network stack.
 */
#include "Vault/MockStorageNetworkAccessManager.h"

#include "Vault/MockB2URLProtocol.h"
#include "Vault/MockS3URLProtocol.h"
#include "Vault/MockStorageReply.h"

namespace zuvo {
namespace {

QByteArray methodOf(QNetworkAccessManager::Operation operation, const QNetworkRequest& request)
{
    switch (operation) {
    case QNetworkAccessManager::HeadOperation: return "HEAD";
    case QNetworkAccessManager::GetOperation: return "GET";
    case QNetworkAccessManager::PutOperation: return "PUT";
    case QNetworkAccessManager::PostOperation: return "POST";
    case QNetworkAccessManager::DeleteOperation: return "DELETE";
    // Any other operation uses the request's custom verb. When that verb is empty, the
    // MockStorageProtocol constructor falls back to GET.
    default: return request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    }
}

template<typename Protocol>
QNetworkReply* answer(QNetworkAccessManager::Operation operation, const QNetworkRequest& request,
    QIODevice* outgoingData, QObject* parent)
{
    // The protocol lives only for this call. startLoading fills in its response before returning,
    // because every route ends in sendStatus. The reply is then built from that response and
    // parented to the manager.
    Protocol protocol(request, methodOf(operation, request), outgoingData);
    protocol.startLoading();
    return new MockStorageReply(request, operation, *protocol.response(), parent);
}

} // namespace

QNetworkReply* MockStorageNetworkAccessManager::createRequest(
    Operation operation, const QNetworkRequest& request, QIODevice* outgoingData)
{
    if (MockB2URLProtocol::canInit(request))
        return answer<MockB2URLProtocol>(operation, request, outgoingData, this);
    if (MockS3URLProtocol::canInit(request))
        return answer<MockS3URLProtocol>(operation, request, outgoingData, this);
    return QNetworkAccessManager::createRequest(operation, request, outgoingData);
}

} // namespace zuvo
