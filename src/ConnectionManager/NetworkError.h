#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace zuvo {

// A failure of the network or TLS layer below a session (refused connection, failed handshake,
// a rejected certificate, a TLS alert), passed on with the layer's own description.
class NetworkError : public std::exception {
public:
    // `posixError` is the errno behind the failure, 0 when it came from TLS.
    explicit NetworkError(const QString& description, int posixError = 0);

    const QString& description() const { return m_description; }
    int posixError() const { return m_posixError; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_description;
    int m_posixError;
    QByteArray m_utf8;
};

} // namespace zuvo
