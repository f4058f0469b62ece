#pragma once

#include "Platform/Json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QList>
#include <QNetworkRequest>
#include <QString>

#include <optional>
#include <utility>

namespace zuvo {

// What the in-memory storage endpoints share: one instance answers one request, reading it
// through the helpers below and leaving its answer in response().
class MockStorageProtocol {
public:
    struct Response {
        int status = 0;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
    };

    // Orders texts by Unicode code point, as the listings sort their names (UTF-16 code units
    // alone would put U+E000..U+FFFF after characters beyond U+FFFF).
    struct CodePointLess {
        bool operator()(const QString& a, const QString& b) const;
    };

    // `method` is the request's HTTP method ("GET" when empty); `bodyStream` is the request's
    // body, if it has one, open for reading.
    MockStorageProtocol(QNetworkRequest request, QByteArray method, QIODevice* bodyStream);

    const std::optional<Response>& response() const { return m_response; }

    // Strict percent-decoding: a "%" must start two hexadecimal digits and the bytes must be
    // UTF-8; "+" stays "+".
    static std::optional<QString> percentDecoded(const QString& text);

protected:
    const QNetworkRequest& request() const { return m_request; }
    const QByteArray& method() const { return m_method; }

    // The URL's path with escapes decoded and without a trailing "/" (except the path "/").
    QString path() const;

    void sendStatus(int status, QList<std::pair<QByteArray, QByteArray>> headers = {}, QByteArray body = {});

    // The first header field whose name matches regardless of letter case.
    std::optional<QString> headerValue(QByteArrayView name) const;

    // The whole request body, drained from its stream in reads of at most 64 KiB.
    QByteArray readBody();

    // The body as a JSON object; empty, malformed or non-object bodies read as an empty object.
    Json readBodyJSON();

private:
    QNetworkRequest m_request;
    QByteArray m_method;
    QIODevice* m_bodyStream = nullptr;
    std::optional<QByteArray> m_body;
    std::optional<Response> m_response;
};

} // namespace zuvo
