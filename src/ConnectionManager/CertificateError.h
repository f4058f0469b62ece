/*
 * Declares the exception thrown while the TLS identity is made, with one Kind per failing step and
 * equality that compares the kind alone.
 */
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace zuvo {

// Why the TLS identity could not be made.
class CertificateError : public std::exception {
public:
    enum class Kind {
        publicKeyExtractionFailed,
        certificateCreationFailed,
        identityNotFound,
        signingFailed,
    };

    explicit CertificateError(Kind kind);

    Kind kind() const { return m_kind; }
    QString description() const;
    const char* what() const noexcept override { return m_utf8.constData(); }

    // m_utf8 is derived from the kind, so comparing kinds is enough.
    bool operator==(const CertificateError& other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
    QByteArray m_utf8;
};

} // namespace zuvo
