/*
 * Serves a fixed response as a QNetworkReply, so code written against network replies runs without
 * a server. The constructor records the request, opens the device for reading and queues deliver
 * on the event loop. deliver publishes the status, reason and headers, makes the body readable,
 * raises an error for failing statuses and finishes. Reading goes through readData and
 * bytesAvailable over a copy of the body and an offset. An abort before delivery makes deliver do
 * nothing.
 */
#include "Vault/MockStorageReply.h"

#include <QMetaObject>

#include <algorithm>
#include <cstring>

namespace zuvo {
namespace {

// Only the listed statuses get a phrase; any other, 401 for one, gives an empty phrase, which also
// ends the error text built in deliver.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 412: return "Precondition Failed";
    case 501: return "Not Implemented";
    default: return {};
    }
}

// The error that Qt's HTTP access reports for the same status.
QNetworkReply::NetworkError errorFor(int status)
{
    switch (status) {
    case 400: return QNetworkReply::ProtocolInvalidOperationError;
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 409: return QNetworkReply::ContentConflictError;
    case 410: return QNetworkReply::ContentGoneError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default: break;
    }
    // Statuses not listed fall into ranges: 502 gives UnknownServerError, 418 gives
    // UnknownContentError, and anything below 400, such as 204, gives NoError.
    if (status > 500)
        return QNetworkReply::UnknownServerError;
    if (status >= 400)
        return QNetworkReply::UnknownContentError;
    return QNetworkReply::NoError;
}

} // namespace

MockStorageReply::MockStorageReply(const QNetworkRequest& request, QNetworkAccessManager::Operation operation,
    MockStorageProtocol::Response response, QObject* parent)
    : QNetworkReply(parent)
    , m_response(std::move(response))
{
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    // The device is opened here so readers can call read as soon as readyRead arrives. The queued
    // call lets the creator connect its signals before any is emitted.
    open(QIODevice::ReadOnly);
    QMetaObject::invokeMethod(this, &MockStorageReply::deliver, Qt::QueuedConnection);
}

void MockStorageReply::deliver()
{
    // An abort before the queued call has already finished the reply; delivering then would emit
    // finished a second time.
    if (isFinished())
        return;
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, m_response.status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, reasonPhrase(m_response.status));
    for (const auto& [name, value] : m_response.headers)
        setRawHeader(name, value);
    Q_EMIT metaDataChanged();

    // The body is copied only now, so bytesAvailable stays zero until delivery.
    m_body = m_response.body;
    if (!m_body.isEmpty()) {
        Q_EMIT readyRead();
        Q_EMIT downloadProgress(m_body.size(), m_body.size());
    }
    if (const auto error = errorFor(m_response.status); error != NoError) {
        setError(error, QStringLiteral("Error transferring %1 - server replied: %2")
                            .arg(url().toString(), QString::fromLatin1(reasonPhrase(m_response.status))));
        Q_EMIT errorOccurred(error);
    }
    setFinished(true);
    Q_EMIT finished();
}

void MockStorageReply::abort()
{
    if (isFinished())
        return;
    setError(OperationCanceledError, QStringLiteral("Operation canceled"));
    Q_EMIT errorOccurred(OperationCanceledError);
    setFinished(true);
    Q_EMIT finished();
}

qint64 MockStorageReply::bytesAvailable() const
{
    return m_body.size() - m_offset + QNetworkReply::bytesAvailable();
}

qint64 MockStorageReply::readData(char* data, qint64 maxSize)
{
    // Example: after a read of 4 bytes from a 10-byte body this gives 6. An exhausted body reports
    // end of data (-1) only once the reply is finished, and 0 before that.
    const qint64 count = std::min(maxSize, m_body.size() - m_offset);
    if (count <= 0)
        return isFinished() ? -1 : 0;
    std::memcpy(data, m_body.constData() + m_offset, size_t(count));
    m_offset += count;
    return count;
}

} // namespace zuvo
