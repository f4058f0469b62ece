/*
 * Runs one HTTP request against the mock storage access manager and collects what came back into
 * an HttpAnswer. send() issues the request through the manager and notes whether the reply was
 * already finished. It also records whether the manager's finished signal named this reply. It
 * then awaits the reply and copies out its status, error, body and headers. MockStorageClient
 * wraps a manager with no proxy and drives send() to completion through run(), so tests can call
 * it synchronously.
 */
#pragma once

#include "Platform/Json.h"
#include "Vault/MockStorageNetworkAccessManager.h"
#include "support/RunTask.h"

#include <QCoroNetworkReply>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <optional>
#include <utility>

namespace zuvo::test {

// What a client saw of one reply.
struct HttpAnswer {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    // Set right after the request is issued and before any waiting, so it tells whether the
    // manager finished the reply within the call itself.
    bool finishedAtOnce = false;
    bool managerReported = false;

    // Header names match case-insensitively and the first matching pair wins, so a lookup of
    // "etag" finds an "ETag" field; gives nullopt when no field matches.
    std::optional<QByteArray> header(QByteArrayView name) const
    {
        for (const auto& [field, value] : headers) {
            if (field.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return std::nullopt;
    }

    // The trailing false turns off exceptions, so a body that is not JSON gives a discarded value
    // instead of throwing.
    Json json() const { return Json::parse(body.cbegin(), body.cend(), nullptr, false); }
};

using Headers = QList<std::pair<QByteArray, QByteArray>>;

// Sends one request the way a storage client would, with the access manager's own operation
// for the usual methods, and waits for the reply without blocking the event loop.
inline QCoro::Task<HttpAnswer> send(QNetworkAccessManager& manager, QByteArray method, QUrl url,
    QByteArray body = {}, Headers headers = {})
{
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply* reply = nullptr;
    if (method == "GET")
        reply = manager.get(request);
    else if (method == "HEAD")
        reply = manager.head(request);
    else if (method == "PUT")
        reply = manager.put(request, body);
    else if (method == "POST")
        reply = manager.post(request, body);
    else if (method == "DELETE")
        reply = manager.deleteResource(request);
    else
        reply = manager.sendCustomRequest(request, method, body);

    HttpAnswer answer;
    answer.finishedAtOnce = reply->isFinished();
    // The reply is the connection's context, so the connection goes away once the reply is
    // deleted. The reference to answer stays valid because answer lives in the coroutine frame
    // until co_return.
    QObject::connect(&manager, &QNetworkAccessManager::finished, reply, [&answer, reply](QNetworkReply* done) {
        if (done == reply)
            answer.managerReported = true;
    });
    co_await reply;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.error = reply->error();
    answer.body = reply->readAll();
    answer.headers = reply->rawHeaderPairs();
    reply->deleteLater();
    co_return answer;
}

// An access manager with the mock endpoints installed and no proxy in the way.
class MockStorageClient {
public:
    // With no proxy, application or system proxy settings cannot reroute requests meant for the
    // mock endpoints.
    MockStorageClient() { manager.setProxy(QNetworkProxy::NoProxy); }

    HttpAnswer request(QByteArray method, const QString& url, QByteArray body = {}, Headers headers = {})
    {
        // When run() gives no value, value_or returns an all-default answer with status 0 and an
        // empty body.
        return run(send(manager, std::move(method), QUrl(url), std::move(body), std::move(headers))).value_or(HttpAnswer{});
    }

    MockStorageNetworkAccessManager manager;
};

} // namespace zuvo::test
