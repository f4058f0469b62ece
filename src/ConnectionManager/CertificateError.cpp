/*
 * Builds the text of each certificate failure once, at construction, so what() hands out a pointer
 * that stays valid for as long as the error object lives.
 */
#include "ConnectionManager/CertificateError.h"

namespace zuvo {

CertificateError::CertificateError(Kind kind)
    : m_kind(kind)
    , m_utf8(description().toUtf8())
{
}

QString CertificateError::description() const
{
    switch (m_kind) {
    case Kind::publicKeyExtractionFailed:
        return QStringLiteral("Could not extract public key");
    case Kind::certificateCreationFailed:
        return QStringLiteral("Could not create certificate");
    case Kind::identityNotFound:
        return QStringLiteral("Could not find identity");
    case Kind::signingFailed:
        return QStringLiteral("Could not sign certificate");
    }
    return {};
}

} // namespace zuvo
